// Base clocks, the process-wide frame clocks, the clock mode and the time
// wrappers that honour the fixed-step mode.
#include "Log.h"
#include "Timer.h"

#include <cmath>
#include <ctime>

namespace {

int g_nClockMode = 0;
CGlobalDebugTimer* g_pDebugTimer = nullptr;  // created on first demand, never freed
CTimer* g_pRealTimer = nullptr;              // likewise

CGlobalDebugTimer* DebugTimer() {
  if (g_pDebugTimer == nullptr) g_pDebugTimer = new CGlobalDebugTimer();
  return g_pDebugTimer;
}

// Monday 2022-08-01 01:35:25.000, where the fixed-step calendar starts.
constexpr SYSTEMTIME kFixedDate = {2022, 8, 1, 1, 1, 35, 25, 0};

// FILETIME of 1970-01-01 00:00:00.
constexpr ULONGLONG kUnixEpochFileTime = 116444736000000000ull;

ULONGLONG FileTimeValue(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME MakeFileTime(ULONGLONG value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock mode and the frame clocks
// ---------------------------------------------------------------------------

void SetFixedStepClockMode() { g_nClockMode = 1; }
int GetClockMode() { return g_nClockMode; }

void SetClockMode(int mode) {
  if (mode != 0 && mode != 1) {
    LogMessage(GetProgramLog(), "SetClockMode: unknown clock mode %d ignored\n", mode);
    return;
  }
  g_nClockMode = mode;
}

CTimer* GetGlobalTimer() {
  if (g_nClockMode == 1) return DebugTimer();
  if (g_nClockMode == 0 && g_pRealTimer == nullptr) {
    LARGE_INTEGER frequency{};
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
      g_pRealTimer = new CGlobalRealTimer<CQueryPerformanceTimer>();
    else
      g_pRealTimer = new CGlobalRealTimer<CMultimediaTimer>();
  }
  return g_pRealTimer;
}

DWORD GetFixedStepMilliseconds() {
  double ms = DebugTimer()->GetTime() * 1000.0;
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) return 0;
  return static_cast<DWORD>(static_cast<int64_t>(ms));  // truncated, wraps like a tick count
}

// ---------------------------------------------------------------------------
// Base clocks
// ---------------------------------------------------------------------------

CMultimediaTimer::CMultimediaTimer() {
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin > 0) m_uPeriod = caps.wPeriodMin;
  m_dwStart = Reading();
}

DWORD CMultimediaTimer::Reading() const {
  timeBeginPeriod(m_uPeriod);
  DWORD now = ClockTimeGetTime();
  timeEndPeriod(m_uPeriod);
  return now;
}

double CMultimediaTimer::GetTime() {
  int32_t elapsed = static_cast<int32_t>(Reading() - m_dwStart);
  return elapsed * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float time) {
  m_dwStart = Reading();
  m_fOffset = time;
}

void CMultimediaTimer::SetSpeed(float speed) {
  m_fSpeed = speed;
  SetTime(static_cast<float>(GetTime()));
}

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER frequency{};
  if (ClockQueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    m_llFrequency = frequency.QuadPart;
    m_dInvFrequency = 1.0 / static_cast<double>(m_llFrequency);
  }
  m_llStart = Reading();
}

LONGLONG CQueryPerformanceTimer::Reading() const {
  LARGE_INTEGER now{};
  ClockQueryPerformanceCounter(&now);
  return now.QuadPart;
}

double CQueryPerformanceTimer::GetTime() {
  return static_cast<double>(Reading() - m_llStart) * m_dInvFrequency + m_fOffset;
}

void CQueryPerformanceTimer::SetTime(float time) {
  m_llStart = Reading();
  m_fOffset = time;
}

// ---------------------------------------------------------------------------
// Time wrappers
// ---------------------------------------------------------------------------

void ClockGetLocalTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  if (g_nClockMode != 1) {
    GetLocalTime(out);
    return;
  }
  FILETIME start{};
  SystemTimeToFileTime(&kFixedDate, &start);
  double sum = static_cast<double>(FileTimeValue(start)) + DebugTimer()->GetTime() * 10000000.0;
  if (!(sum >= 0.0 && sum < 1.8e19)) sum = static_cast<double>(FileTimeValue(start));
  FILETIME now = MakeFileTime(static_cast<ULONGLONG>(sum));
  if (!FileTimeToSystemTime(&now, out)) *out = kFixedDate;
}

void ClockGetSystemTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  if (g_nClockMode == 1)
    ClockGetLocalTime(out);
  else
    GetSystemTime(out);
}

int64_t GetWallClockTime() {
  if (g_nClockMode == 1) {
    std::tm date{};
    date.tm_year = 2022 - 1900;
    date.tm_mon = 7;
    date.tm_mday = 1;
    date.tm_hour = 1;
    date.tm_min = 35;
    date.tm_sec = 25;
    date.tm_isdst = 0;
    int64_t seconds = static_cast<int64_t>(std::mktime(&date));
    return (seconds * 10000000 + static_cast<int64_t>(GetFixedStepMilliseconds()) * 10000) / 10000000;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<int64_t>(FileTimeValue(now)) - static_cast<int64_t>(kUnixEpochFileTime)) / 10000000;
}

DWORD ClockTimeGetTime() { return g_nClockMode == 1 ? GetFixedStepMilliseconds() : timeGetTime(); }

void ClockGetSystemTimeAsFileTime(FILETIME* out) {
  if (out == nullptr) return;
  if (g_nClockMode != 1) {
    GetSystemTimeAsFileTime(out);
    return;
  }
  SYSTEMTIME now;
  ClockGetLocalTime(&now);
  SystemTimeToFileTime(&now, out);
}

BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* out) {
  if (out == nullptr) return FALSE;
  if (g_nClockMode != 1) return QueryPerformanceCounter(out);
  out->QuadPart = GetFixedStepMilliseconds();
  return TRUE;
}

BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* out) {
  if (out == nullptr) return FALSE;
  if (g_nClockMode != 1) return QueryPerformanceFrequency(out);
  out->QuadPart = 1000;
  return TRUE;
}
