// Time functions over one replaceable source: the system clocks by default,
// a hand-driven TestClock in tests.
#include "win32/time.h"

#include "platform/log.h"
#include "win32/errors.h"
#include "wait_work.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// FILETIME units are 100 ns, so one second is 10,000,000 of them.
constexpr int64_t kFileTimePerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpochFileTime = 116'444'736'000'000'000LL;

// The default source reads the system clocks, and it is used whenever no other source is
// installed.
class SystemTimeSource final : public platform::TimeSource {
 public:
  int64_t MonotonicNanoseconds() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
  }
  int64_t UtcFileTime() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The value is converted to 100 ns units since 1601. For example, a realtime clock reading of
    // 0 s and 0 ns gives exactly kUnixEpochFileTime.
    return kUnixEpochFileTime + static_cast<int64_t>(ts.tv_sec) * kFileTimePerSecond + ts.tv_nsec / 100;
  }
  int64_t LocalOffsetSeconds(int64_t utcFileTime) override {
    // The FILETIME is cut back to whole Unix seconds for localtime_r. tm_gmtoff is seconds east of
    // UTC, and 0 is returned when the conversion fails.
    time_t t = static_cast<time_t>((utcFileTime - kUnixEpochFileTime) / kFileTimePerSecond);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
  }
  void Sleep(DWORD milliseconds) override {
    // A sleep of 0 only yields the processor.
    if (milliseconds == 0) {
      sched_yield();
      return;
    }
    // The delay is split into seconds and nanoseconds; for example, 1500 ms becomes {1,
    // 500,000,000}. On EINTR, nanosleep is called again with the time that remains, so signals do
    // not shorten the sleep.
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

SystemTimeSource g_systemSource;
// Null here means the system source. SetTimeSource swaps the pointer atomically.
std::atomic<platform::TimeSource*> g_source{nullptr};

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February are counted as the end of the previous year, so a leap day falls last in
  // its year. For example, DaysFromCivil(1970, 1, 1) comes to 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of DaysFromCivil; day 0 gives 1970-01-01. The final step moves January and
// February back into their calendar year.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Gregorian leap rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be in 1..12 because it indexes kDays directly; FieldsToFileTime checks the month before
// calling this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Day number (days since 1970-01-01) of 1601-01-01.
const int64_t kDay1601 = DaysFromCivil(1601, 1, 1);

int64_t ToFileTime(const FILETIME& ft) {
  // The two DWORD halves are joined into one 64-bit count, with the high half shifted up 32 bits.
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void FromFileTime(int64_t value, FILETIME& ft) {
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

int64_t NowUtc() { return platform::GetTimeSource()->UtcFileTime(); }

int64_t NowLocal() {
  int64_t utc = NowUtc();
  // The local time is UTC plus the source's offset, scaled from seconds to 100 ns units.
  return utc + platform::GetTimeSource()->LocalOffsetSeconds(utc) * kFileTimePerSecond;
}

// Milliseconds come from the monotonic clock, so they are not affected by wall-clock changes.
int64_t Milliseconds() { return platform::GetTimeSource()->MonotonicNanoseconds() / 1'000'000; }

}  // namespace

namespace platform {

struct TestClock::Sync {
  std::mutex mutex;
  std::condition_variable advanced;
};

TimeSource* SetTimeSource(TimeSource* source) {
  // The previous source is returned so the caller can put it back, as ScopedTestClock does.
  TimeSource* previous = g_source.exchange(source);
  return previous;
}

TimeSource* GetTimeSource() {
  TimeSource* source = g_source.load();
  return source ? source : &g_systemSource;
}

int64_t UnixTimeSeconds() {
  const int64_t since1970 = NowUtc() - kUnixEpochFileTime;
  // Floor division, so instants before 1970 round down as time() would.
  return since1970 >= 0 ? since1970 / kFileTimePerSecond : -((-since1970 + kFileTimePerSecond - 1) / kFileTimePerSecond);
}

bool FileTimeToFields(int64_t fileTime, SYSTEMTIME& out) {
  // Negative values and years beyond 30827 are rejected. For example, fileTime 0 gives 1601-01-01
  // 00:00:00.000 with wDayOfWeek (0 + 1) % 7 = 1.
  if (fileTime < 0) return false;
  const int64_t totalMs = fileTime / 10'000;
  const int64_t days = totalMs / 86'400'000;
  const int64_t msOfDay = totalMs % 86'400'000;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kDay1601, y, m, d);
  if (y > 30827) return false;
  out.wYear = static_cast<WORD>(y);
  out.wMonth = static_cast<WORD>(m);
  out.wDay = static_cast<WORD>(d);
  // 1601-01-01 was a Monday.
  out.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  out.wHour = static_cast<WORD>(msOfDay / 3'600'000);
  out.wMinute = static_cast<WORD>(msOfDay / 60'000 % 60);
  out.wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
  out.wMilliseconds = static_cast<WORD>(msOfDay % 1000);
  return true;
}

bool FieldsToFileTime(const SYSTEMTIME& f, int64_t& out) {
  // Each field is range-checked, including the day against its month and leap year. wDayOfWeek is
  // ignored.
  if (f.wYear < 1601 || f.wYear > 30827 || f.wMonth < 1 || f.wMonth > 12 || f.wDay < 1 ||
      f.wDay > DaysInMonth(f.wYear, f.wMonth) || f.wHour > 23 || f.wMinute > 59 || f.wSecond > 59 ||
      f.wMilliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(f.wYear, f.wMonth, f.wDay) - kDay1601;
  // For example, 1601-01-02 00:00:00.000 gives days 1, ms 86,400,000, and out 864,000,000,000.
  const int64_t ms = ((days * 24 + f.wHour) * 60 + f.wMinute) * 60'000 + f.wSecond * 1000 + f.wMilliseconds;
  out = ms * 10'000;
  return true;
}

// ---------------------------------------------------------------------------
// TestClock
// ---------------------------------------------------------------------------

TestClock::TestClock(const SYSTEMTIME& localStart, int utcOffsetMinutes, DWORD startTicks)
    : m_sync(new Sync),
      m_monotonicNs(static_cast<int64_t>(startTicks) * 1'000'000),
      m_offsetSeconds(utcOffsetMinutes * 60LL) {
  int64_t local = 0;
  if (!FieldsToFileTime(localStart, local)) {
    platform::Log("TestClock: invalid start date %u-%u-%u, using 2000-01-01", localStart.wYear, localStart.wMonth,
                  localStart.wDay);
    // The fields are year, month, day of week, day, and the time fields. Only the date is used,
    // since FieldsToFileTime ignores the day of week.
    SYSTEMTIME fallback{2000, 1, 6, 1, 0, 0, 0, 0};
    FieldsToFileTime(fallback, local);
  }
  // The clock stores UTC: the local start minus the fixed offset.
  m_utcFileTime = local - m_offsetSeconds * kFileTimePerSecond;
}

TestClock::~TestClock() {
  ReleaseSleepers();
  // Never leave a dangling source behind.
  TimeSource* self = this;
  // The source is cleared only if it still points at this clock, so a source installed since is
  // left alone.
  g_source.compare_exchange_strong(self, nullptr);
  delete m_sync;
}

void TestClock::Advance(int64_t microseconds) {
  if (microseconds < 0) return;  // the monotonic counter never goes back
  {
    std::lock_guard<std::mutex> lock(m_sync->mutex);
    // Both clocks move together: for example, 1500 µs adds 1,500,000 ns to the monotonic count and
    // 15,000 FILETIME units to UTC. Sleepers are woken to re-check their wake time.
    m_monotonicNs += microseconds * 1000;
    m_utcFileTime += microseconds * 10;
  }
  m_sync->advanced.notify_all();
}

void TestClock::SetLocalTime(const SYSTEMTIME& local) {
  int64_t value = 0;
  if (!FieldsToFileTime(local, value)) return;
  std::lock_guard<std::mutex> lock(m_sync->mutex);
  // Only the wall clock moves; the monotonic count and the sleepers are untouched. Invalid fields
  // leave the clock as it was.
  m_utcFileTime = value - m_offsetSeconds * kFileTimePerSecond;
}

void TestClock::SetSleepAdvances(bool advances) {
  {
    std::lock_guard<std::mutex> lock(m_sync->mutex);
    m_sleepAdvances = advances;
  }
  // Sleepers already blocked are woken; their wait condition sees m_sleepAdvances and they return.
  m_sync->advanced.notify_all();
}

void TestClock::ReleaseSleepers() {
  {
    std::lock_guard<std::mutex> lock(m_sync->mutex);
    // Bumping the generation wakes every current sleeper without moving time. A later sleep
    // records the new generation and blocks as usual.
    ++m_releaseGeneration;
  }
  m_sync->advanced.notify_all();
}

int64_t TestClock::MonotonicNanoseconds() {
  std::lock_guard<std::mutex> lock(m_sync->mutex);
  return m_monotonicNs;
}

int64_t TestClock::UtcFileTime() {
  std::lock_guard<std::mutex> lock(m_sync->mutex);
  return m_utcFileTime;
}

int64_t TestClock::LocalOffsetSeconds(int64_t) {
  std::lock_guard<std::mutex> lock(m_sync->mutex);
  return m_offsetSeconds;
}

void TestClock::Sleep(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_sync->mutex);
  // In this mode a sleep moves both clocks forward by its length and returns at once instead of
  // blocking.
  if (m_sleepAdvances) {
    m_monotonicNs += static_cast<int64_t>(milliseconds) * 1'000'000;
    m_utcFileTime += static_cast<int64_t>(milliseconds) * 10'000;
    lock.unlock();
    m_sync->advanced.notify_all();
    std::this_thread::yield();
    return;
  }
  // For example, with the monotonic count at 5 ms, Sleep(10) waits until an Advance brings it to
  // 15 ms or more.
  const int64_t wake = m_monotonicNs + static_cast<int64_t>(milliseconds) * 1'000'000;
  const uint64_t generation = m_releaseGeneration;
  // Counting the sleeper and notifying lets WaitForSleepers see it. The count drops only when the
  // sleep ends.
  ++m_sleepers;
  m_sync->advanced.notify_all();
  m_sync->advanced.wait(lock, [&] {
    return m_monotonicNs >= wake || m_sleepAdvances || m_releaseGeneration != generation;
  });
  --m_sleepers;
}

void TestClock::WaitForSleepers(int count) {
  std::unique_lock<std::mutex> lock(m_sync->mutex);
  // This blocks until at least count threads are blocked in Sleep, so a test can call Advance only
  // once they are waiting.
  m_sync->advanced.wait(lock, [&] { return m_sleepers >= count; });
}

ScopedTestClock::ScopedTestClock(const SYSTEMTIME& localStart, int utcOffsetMinutes, DWORD startTicks)
    : m_clock(localStart, utcOffsetMinutes, startTicks), m_previous(SetTimeSource(&m_clock)) {}

ScopedTestClock::~ScopedTestClock() {
  // Sleepers are let go before the previous source is restored, so no thread stays blocked on a
  // clock that is about to be destroyed.
  m_clock.ReleaseSleepers();
  SetTimeSource(m_previous);
}

}  // namespace platform

// ---------------------------------------------------------------------------
// Win32 functions
// ---------------------------------------------------------------------------

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // The result of FileTimeToFields is ignored; for a time outside its range the struct is left as
  // it was.
  platform::FileTimeToFields(NowLocal(), *lpSystemTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  platform::FileTimeToFields(NowUtc(), *lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  FromFileTime(NowUtc(), *lpSystemTimeAsFileTime);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  int64_t value = 0;
  if (!lpSystemTime || !lpFileTime || !platform::FieldsToFileTime(*lpSystemTime, value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FromFileTime(value, *lpFileTime);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || !platform::FileTimeToFields(ToFileTime(*lpFileTime), *lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t utc = ToFileTime(*lpFileTime);
  FromFileTime(utc + platform::GetTimeSource()->LocalOffsetSeconds(utc) * kFileTimePerSecond, *lpLocalFileTime);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t local = ToFileTime(*lpLocalFileTime);
  // The offset is looked up at the local value read as UTC: off by at most
  // the offset itself around a daylight-saving change, as on the platform.
  FromFileTime(local - platform::GetTimeSource()->LocalOffsetSeconds(local) * kFileTimePerSecond, *lpFileTime);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  if (!lpFileTime1 || !lpFileTime2) return 0;
  const uint64_t a = static_cast<uint64_t>(ToFileTime(*lpFileTime1));
  const uint64_t b = static_cast<uint64_t>(ToFileTime(*lpFileTime2));
  // The comparison is unsigned, so a value with its top bit set orders after every smaller value.
  // A null argument gives 0.
  return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  std::memset(info, 0, sizeof(*info));
  const int64_t utc = NowUtc();
  // Bias is minutes west of UTC, so an offset of +3600 s gives -60. Every other field stays
  // zeroed, and TIME_ZONE_ID_UNKNOWN is returned.
  info->Bias = static_cast<LONG>(-platform::GetTimeSource()->LocalOffsetSeconds(utc) / 60);
  return TIME_ZONE_ID_UNKNOWN;
}

// This is truncated to 32 bits, so it wraps back to 0 after 2^32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(static_cast<uint64_t>(Milliseconds())); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(Milliseconds()); }

DWORD timeGetTime() { return static_cast<DWORD>(static_cast<uint64_t>(Milliseconds())); }

// Any period in the range that timeGetDevCaps reports is accepted, and nothing else is changed.
MMRESULT timeBeginPeriod(UINT uPeriod) { return uPeriod >= 1 && uPeriod <= 1'000'000 ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT timeEndPeriod(UINT uPeriod) { return uPeriod >= 1 && uPeriod <= 1'000'000 ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = 1;
  ptc->wPeriodMax = 1'000'000;
  return TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // The counter is in 100 ns ticks, which matches the 10,000,000 per second given by
  // QueryPerformanceFrequency.
  lpPerformanceCount->QuadPart = platform::GetTimeSource()->MonotonicNanoseconds() / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpFrequency->QuadPart = 10'000'000;
  return TRUE;
}

// The thread's wait work (SetWaitWork) gets the sleep's time first; the
// sleep goes on for what is left of it.
void Sleep(DWORD dwMilliseconds) {
  // INFINITE is passed straight through, because wait work cannot use up an unbounded sleep. If
  // the work uses all of the time, no sleep follows.
  if (dwMilliseconds != 0 && dwMilliseconds != INFINITE && platform::user::HasWaitWork()) {
    dwMilliseconds = platform::user::RunWaitWorkAndLeft(dwMilliseconds);
    if (dwMilliseconds == 0) return;
  }
  platform::GetTimeSource()->Sleep(dwMilliseconds);
}
