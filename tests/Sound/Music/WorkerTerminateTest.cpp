// Terminate ends a worker for good, whether it waits, is parked or was
// never started, without cutting it off in the middle of its work.
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CWaiter : public CThreadImpl<CWaiter> {
 public:
  ~CWaiter() override { StopThread(); }
  DWORD Run() {
    ++m_runs;
    while (m_park ? ThreadPark() : ThreadWait(10000)) ++m_rounds;
    m_finished = true;  // Run always reaches its end
    return 0;
  }
  std::atomic<int> m_runs{0};
  std::atomic<int> m_rounds{0};
  std::atomic<bool> m_park{false};
  std::atomic<bool> m_finished{false};
};

TEST(WorkerTerminateTest, EndsWaitingParkedAndUnstartedWorkers) {
  for (bool park : {false, true}) {
    CWaiter worker;
    worker.m_park = park;
    worker.Resume();
    worker.WaitForThreadPass();
    worker.Terminate();  // returns once Run has returned, well before the 10 s wait
    EXPECT_TRUE(worker.m_finished) << park;
    EXPECT_TRUE(worker.IsThreadEnded()) << park;
    worker.Resume();  // ended for good
    EXPECT_EQ(worker.m_runs, 1) << park;
  }
  CWaiter never;
  never.Terminate();
  EXPECT_EQ(never.m_runs, 0);
}

}  // namespace
