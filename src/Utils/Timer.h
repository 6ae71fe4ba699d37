// Clocks and timers.
//
// All animation time comes from one process-wide frame clock (GetGlobalTimer)
// that the application advances once per frame. Local timers read it and
// scale what has passed since their last reading. Time is in seconds.
//
//   CTimer                    the clock interface
//   CMultimediaTimer          base clock on the multimedia timer (ms)
//   CQueryPerformanceTimer    base clock on the performance counter
//   CGlobalDebugTimer         fixed-step frame clock (0.01 s per frame)
//   CGlobalRealTimer<Base>    real frame clock over a base clock
//   CLocalTimer               own speed and start over another clock
//   CAdjustableLocalTimer     a local timer whose time can be pushed on
//   clock mode, GetGlobalTimer, Clock* time wrappers (fixed date in mode 1)
#pragma once

#include <windows.h>

#include <cstdint>

class CTimer {
 public:
  virtual void SetSpeed(float) {}
  virtual double GetSpeed() { return 0.0; }
  virtual void Update() {}  // the per-frame tick
  virtual double GetTime() = 0;
  virtual void SetTime(float) {}
  virtual double GetFrameTime() { return 0.0; }
  virtual double GetAverageFrameTime() { return 0.0; }
  virtual void SetFrameTime(float) {}
  virtual void Pause() {}
  virtual void Resume() {}

 protected:
  virtual ~CTimer() = default;  // clocks are never deleted through the interface
};

// timeGetTime read inside a raised timer resolution.
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  void SetSpeed(float speed) override;
  double GetTime() override;
  void SetTime(float time) override;

 private:
  DWORD Reading() const;

  DWORD m_dwStart = 0;
  UINT m_uPeriod = 1;
  float m_fOffset = 0.0f;
  float m_fSpeed = 1.0f;
};

class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  double GetTime() override;
  void SetTime(float time) override;

 private:
  LONGLONG Reading() const;

  LONGLONG m_llStart = 0;
  LONGLONG m_llFrequency = 0;
  double m_dInvFrequency = 0.0;
  float m_fOffset = 0.0f;
};

// The fixed-step frame clock: every Update adds the step.
class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float step) override { m_dStep = step; }
  void Update() override { m_dTime += m_dStep; }
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override { m_dTime = time; }
  double GetFrameTime() override { return m_dStep; }

 private:
  double m_dStep = 0.01f;  // the single-precision step, widened
  double m_dTime = 0.0;
};

// The real frame clock. Time moves only in Update, by whole frames, so that
// everything read during a frame sees the same time.
template <class Base>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_dLastBase = m_Base.GetTime(); }

  void SetSpeed(float speed) override { m_dSpeed = speed; }
  double GetSpeed() override { return m_dSpeed; }

  void Update() override {
    if (m_bPaused) return;
    double now = m_Base.GetTime();
    ++m_uFrameCount;
    m_dFrameTime = (now - m_dLastBase) * m_dSpeed;
    m_dTime += m_dFrameTime;
    m_dLastBase = now;
  }

  double GetTime() override { return m_dTime; }

  void SetTime(float time) override {
    m_dTime = time;
    m_dOrigin = time;
    m_dFrameTime = 0.0;
    m_dLastBase = m_Base.GetTime();
    m_uFrameCount = 0;
    m_dBaseAtPause = 0.0;
  }

  double GetFrameTime() override { return m_dFrameTime; }
  void SetFrameTime(float frameTime) override { m_dFrameTime = frameTime; }

  double GetAverageFrameTime() override {
    return m_uFrameCount == 0 ? 0.0 : (m_dTime - m_dOrigin) / m_uFrameCount;
  }

  void Pause() override {
    m_bPaused = true;
    m_dFrameTime = 0.0;
    m_dBaseAtPause = m_Base.GetTime();
  }

  // The paused interval counts neither in the next frame nor in the average.
  // A Resume without a Pause has no interval to remove and is ignored.
  void Resume() override {
    if (!m_bPaused) return;
    m_bPaused = false;
    m_dLastBase = m_Base.GetTime();
    m_dOrigin += m_Base.GetTime() - m_dBaseAtPause;
  }

  bool IsPaused() const { return m_bPaused; }
  uint32_t GetFrameCount() const { return m_uFrameCount; }

 private:
  double m_dSpeed = 1.0;
  double m_dTime = 0.0;
  double m_dLastBase = 0.0;
  double m_dFrameTime = 0.0;
  Base m_Base;
  double m_dBaseAtPause = 0.0;
  bool m_bPaused = false;
  uint32_t m_uFrameCount = 0;
  double m_dOrigin = 0.0;
};

CTimer* GetGlobalTimer();

// A clock of its own speed and start over a base clock (usually the frame
// clock, so it also moves in whole frames).
class CLocalTimer : public CTimer {
 public:
  explicit CLocalTimer(float speed = 1.0f, float startTime = 0.0f, CTimer* base = GetGlobalTimer());

  void SetSpeed(float speed) override;  // time up to now counts at the old speed
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetFrameTime() override;
  double GetAverageFrameTime() override;

 protected:
  double BaseTime() const;

  float m_fSpeed;
  double m_dTime;
  double m_dLastBase;
  CTimer* m_pBase;  // not owned
};

class CAdjustableLocalTimer : public CTimer {
 public:
  explicit CAdjustableLocalTimer(CTimer* base = GetGlobalTimer());

  // Unlike CLocalTimer the interval since the last reading counts at the new
  // speed.
  void SetSpeed(float speed) override { m_fSpeed = speed; }
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetFrameTime() override;

  void AddTime(float seconds) { m_dTime += seconds; }

 private:
  double BaseTime() const;

  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dLastBase = 0.0;
  CTimer* m_pBase;  // not owned
};

// Clock mode: 0 real clocks (the start value), 1 fixed step.
void SetFixedStepClockMode();
int GetClockMode();
// Sets the mode to 0 or 1; other values are refused with a log line.
void SetClockMode(int mode);

// The fixed-step milliseconds: the fixed-step frame clock's time x 1000,
// truncated.
DWORD GetFixedStepMilliseconds();

// Time sources that honour the fixed-step mode. In mode 0 each is the plain
// call; in mode 1 the calendar starts at Monday 2022-08-01 01:35:25.000 and
// moves with the fixed-step frame clock.
void ClockGetLocalTime(SYSTEMTIME* out);
void ClockGetSystemTime(SYSTEMTIME* out);
int64_t GetWallClockTime();  // seconds since 1970
DWORD ClockTimeGetTime();
void ClockGetSystemTimeAsFileTime(FILETIME* out);
BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* out);
BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* out);
