/*
 * Holds a list of timed texts measured against its own clock on a base timer. Add stamps each text
 * with the clock time plus its delay. Draw first drops messages past their duration. Then, for
 * each message inside its window, it computes a faded alpha and adds a black copy at (x, y) and a
 * coloured copy shifted by the shadow shift to the caller's batch. The process-wide instance lives
 * in a unique_ptr reached through the Get, Peek and Set functions.
 */
#include "OnScreenMessages.h"

#include "CachedText.h"

namespace {

std::unique_ptr<OnScreenMessages>& Instance() {
  static std::unique_ptr<OnScreenMessages> instance;
  return instance;
}

}  // namespace

OnScreenMessages::OnScreenMessages(CTimer* base) : m_Clock(1.0f, 0.0f, base) {}

void OnScreenMessages::Add(const std::string& text, float x, float y, float r, float g, float b, float a, float scale,
                           float delay, float duration) {
  OnScreenMessage message;
  message.text = text;
  message.start = static_cast<float>(m_Clock.GetTime()) + delay;
  message.duration = duration;
  message.x = x;
  message.y = y;
  message.color[0] = r;
  message.color[1] = g;
  message.color[2] = b;
  message.color[3] = a;
  message.scale = scale;
  m_Messages.push_back(message);
}

// Example: duration 2, fades 0.25 and a 1 give 0.4 at d 0.1, 1 at d 1, and 0.4 at d 1.9.
float OnScreenMessages::FadeAlpha(float d, float duration, float a, float fadeIn, float fadeOut) {
  float alpha = a;
  if (d < fadeIn) alpha = d / fadeIn * a;
  if (d > duration - fadeOut) alpha = alpha * (duration - d) / fadeOut;
  return alpha;
}

void OnScreenMessages::Draw(CachedText& batch) {
  // Expiry: the record that moves into a freed place waits for the next call.
  for (size_t i = 0; i < m_Messages.size(); ++i) {
    const float now = static_cast<float>(m_Clock.GetTime());
    if (m_Messages[i].duration < now - m_Messages[i].start) m_Messages.erase(m_Messages.begin() + static_cast<long>(i));
  }
  for (OnScreenMessage& message : m_Messages) {
    const float d = static_cast<float>(m_Clock.GetTime()) - message.start;
    // A delayed message has negative d: it stays in the list but is not drawn until its start.
    if (!(d > 0.0f && d < message.duration)) continue;
    const float alpha = FadeAlpha(d, message.duration, message.color[3], m_fFadeIn, m_fFadeOut);
    // Truncated: alpha 0.4 gives 102.
    message.lastAlpha = static_cast<int>(alpha * 255.0f);
    batch.AddText(message.text, message.x, message.y, 0.0f, 0.0f, 0.0f, alpha, message.scale);
    batch.AddText(message.text, message.x - m_fShadowShiftX, message.y - m_fShadowShiftY, message.color[0],
                  message.color[1], message.color[2], alpha, message.scale);
  }
}

float OnScreenMessages::GetEntryValue(size_t index) const {
  return index < m_Messages.size() ? m_Messages[index].start : 0.0f;
}

void OnScreenMessages::SetEntryValue(float value, size_t index) {
  if (index < m_Messages.size()) m_Messages[index].start = value;
}

OnScreenMessages* GetOnScreenMessages() {
  if (!Instance()) Instance() = std::make_unique<OnScreenMessages>();
  return Instance().get();
}

OnScreenMessages* PeekOnScreenMessages() { return Instance().get(); }

// The unique_ptr takes ownership of the pointer passed in.
void SetOnScreenMessages(OnScreenMessages* messages) { Instance().reset(messages); }
