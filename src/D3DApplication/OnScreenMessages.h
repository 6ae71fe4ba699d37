// Timed on-screen texts that fade in and out, each drawn with a black
// shadow: the hot-key help list uses them and the frame draws them.
//
//   OnScreenMessage      one text with its start, duration, place and colour
//   OnScreenMessages     the list, its fade times, shadow shift and clock
//   GetOnScreenMessages, PeekOnScreenMessages, SetOnScreenMessages
//                        the process-wide instance
//
// Main thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Timer.h"

class CachedText;

struct OnScreenMessage {
  std::string text;
  float start = 0.0f;     // clock time from which it is shown
  float duration = 0.0f;  // seconds from start
  float x = 0.0f, y = 0.0f;  // the shadow's place; the text is shifted up-left from it
  float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float scale = 1.0f;
  int lastAlpha = 0;  // alpha x 255 of the last drawing
};

class OnScreenMessages {
 public:
  // Fade times 0.25 s, shadow shift (0.8, 0.9), the clock at 0 on base.
  explicit OnScreenMessages(CTimer* base = GetGlobalTimer());

  // Appends a text shown from now + delay for duration seconds.
  void Add(const std::string& text, float x, float y, float r, float g, float b, float a, float scale, float delay,
           float duration);
  // Removes expired texts, then adds the visible ones (shadow, then text)
  // to the batch; the caller draws it.
  void Draw(CachedText& batch);

  void SetFadeTimes(float fadeIn, float fadeOut) {
    m_fFadeIn = fadeIn;
    m_fFadeOut = fadeOut;
  }
  float GetFadeIn() const { return m_fFadeIn; }
  float GetFadeOut() const { return m_fFadeOut; }
  void SetShadowShift(float x, float y) {
    m_fShadowShiftX = x;
    m_fShadowShiftY = y;
  }
  float GetShadowShiftX() const { return m_fShadowShiftX; }
  float GetShadowShiftY() const { return m_fShadowShiftY; }
  size_t Count() const { return m_Messages.size(); }
  // A message's start (0 for an index out of range) and its setter.
  float GetEntryValue(size_t index) const;
  void SetEntryValue(float value, size_t index);
  const std::vector<OnScreenMessage>& GetMessages() const { return m_Messages; }
  double GetTime() { return m_Clock.GetTime(); }

  // The alpha a message of that duration has d seconds after its start
  // (its full alpha a): the two fades multiply where they overlap.
  static float FadeAlpha(float d, float duration, float a, float fadeIn, float fadeOut);

 private:
  float m_fFadeIn = 0.25f;
  float m_fFadeOut = 0.25f;
  float m_fShadowShiftX = 0.8f;
  float m_fShadowShiftY = 0.9f;
  CLocalTimer m_Clock;
  std::vector<OnScreenMessage> m_Messages;
};

// The process-wide instance, created on first use.
OnScreenMessages* GetOnScreenMessages();
// The instance, or null; creates nothing.
OnScreenMessages* PeekOnScreenMessages();
// Replaces the instance, destroying the previous one (null leaves none).
void SetOnScreenMessages(OnScreenMessages* messages);
