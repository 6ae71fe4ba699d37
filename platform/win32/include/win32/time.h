// Time: wall-clock dates, tick counts, the multimedia timer, the performance
// counter and Sleep.
//
// Sections: types and constants, Win32 functions, the replaceable time source
// and the test clock.
//
// Every function here reads one time source. By default that is the system
// (CLOCK_MONOTONIC for counters and ticks, CLOCK_REALTIME and the local time
// zone for dates); a test installs a platform::TestClock instead and moves
// local time, the performance counter and the tick counts together by hand.
#pragma once

#include "win32/base.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------

typedef UINT MMRESULT;

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

#ifndef TIMERR_NOERROR
#define TIMERR_NOERROR 0
#endif
#ifndef TIMERR_BASE
#define TIMERR_BASE 96
#endif
#ifndef TIMERR_NOCANDO
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#endif

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#define TIME_ZONE_ID_INVALID ((DWORD)0xFFFFFFFF)
#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
// On the system's clock (no test clock installed) async-signal-safe: one
// read of the clock, no lock.
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Both reject out-of-range fields (and FILETIMEs past year 30827) with FALSE
// and ERROR_INVALID_PARAMETER. wDayOfWeek is ignored on input.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
// Bias in minutes (UTC = local + Bias) of the current offset; names are empty.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

// Milliseconds since an arbitrary start (system start for the real clock);
// wraps after 49.7 days like the platform's.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
// Accepted for periods 1..1000000 ms (TIMERR_NOERROR), else TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);

// 10 MHz counter, always available.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Real clock: blocks the thread (0 yields). Test clock: see TestClock.
void Sleep(DWORD dwMilliseconds);

// ---------------------------------------------------------------------------
// The replaceable time source
// ---------------------------------------------------------------------------

namespace platform {

// One source for every clock of the layer. Implementations must be safe to
// call from any thread.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds on a monotonic scale (never goes back).
  virtual int64_t MonotonicNanoseconds() = 0;
  // UTC now, in 100 ns units since 1601-01-01 (FILETIME scale).
  virtual int64_t UtcFileTime() = 0;
  // Local time minus UTC, in seconds, at the given UTC instant.
  virtual int64_t LocalOffsetSeconds(int64_t utcFileTime) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
};

// Installs a source (not owned; it must outlive its installation). nullptr
// restores the system source. Returns the previous one (nullptr = system).
TimeSource* SetTimeSource(TimeSource* source);
TimeSource* GetTimeSource();  // never null

// Seconds since 1970-01-01 UTC from the installed source: what C time()
// returns, for code that must follow the test clock too.
int64_t UnixTimeSeconds();

// Conversions between FILETIME units and calendar fields (proleptic
// Gregorian, no leap seconds). Out-of-range input gives false.
bool FileTimeToFields(int64_t fileTime, SYSTEMTIME& out);
bool FieldsToFileTime(const SYSTEMTIME& fields, int64_t& out);

// A clock that only moves when told to. Local time, the performance counter,
// GetTickCount and timeGetTime all advance together.
//
// Sleep on it never blocks on real time: by default it advances the clock by
// the requested time (and yields), so single-threaded code under test runs
// at full speed. With SetSleepAdvances(false) a sleeping thread instead waits
// until another thread has advanced the clock past its wake-up time, which
// lets a test step worker threads that pace themselves with Sleep; such a
// sleeper is also released when the clock is uninstalled or destroyed.
class TestClock : public TimeSource {
 public:
  // localStart: the local date and time at creation; utcOffsetMinutes: local
  // minus UTC; startTicks: the tick count (milliseconds) at creation.
  explicit TestClock(const SYSTEMTIME& localStart, int utcOffsetMinutes = 0, DWORD startTicks = 1000);
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void Advance(int64_t microseconds);
  void AdvanceMilliseconds(int64_t milliseconds) { Advance(milliseconds * 1000); }
  // Moves the wall clock only (a user changing the date); counters keep going.
  void SetLocalTime(const SYSTEMTIME& local);
  void SetSleepAdvances(bool advances);
  // Lets waiting sleepers go (called when the clock is uninstalled).
  void ReleaseSleepers();
  // Blocks until at least count threads wait in Sleep (with sleep-advances
  // off), so a test advances time only once its workers are asleep.
  void WaitForSleepers(int count);

  int64_t MonotonicNanoseconds() override;
  int64_t UtcFileTime() override;
  int64_t LocalOffsetSeconds(int64_t utcFileTime) override;
  void Sleep(DWORD milliseconds) override;

 private:
  // The lock and wake-up signal, kept out of this header (the standard
  // thread headers cost every file that includes windows.h).
  struct Sync;
  Sync* m_sync;
  int64_t m_monotonicNs;
  int64_t m_utcFileTime;
  int64_t m_offsetSeconds;
  bool m_sleepAdvances = true;
  int m_sleepers = 0;
  uint64_t m_releaseGeneration = 0;
};

// Installs a TestClock for the lifetime of the object and restores the
// previous source afterwards.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(const SYSTEMTIME& localStart, int utcOffsetMinutes = 0, DWORD startTicks = 1000);
  ~ScopedTestClock();
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;
  TestClock& clock() { return m_clock; }
  TestClock* operator->() { return &m_clock; }

 private:
  TestClock m_clock;
  TimeSource* m_previous;
};

}  // namespace platform
