// The fire's particle systems: the sparks (FP1), the two smoke columns (SP1
// to SP5) moved, grown and shrunk between the smoke dummies, and the three
// crack-burst systems (CP1) fired now and then at the crack dummies with a
// crackle sound.
#include "BrasmoreQuellinApp.h"

#include <algorithm>
#include <cmath>

#include "GeomObject.h"
#include "Scene.h"
#include "Smoke.h"
#include "Sound/SoundObject.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/Utils.h"

namespace {
// A leaf truncated toward zero, kept to 0 .. 16,383 (a particle count or size).
uint32_t Whole(float value) { return static_cast<uint32_t>(std::clamp(value, 0.0f, 16383.0f)); }
}  // namespace

// The particle systems are Smoke objects, deleted through their own type
// (Smoke has no virtual destructor; nothing derives from it in the program).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
void DeleteSmoke(Smoke*& system) {
  // Deletes the system and clears the caller's pointer, so a repeated call or a later null check
  // finds none; deleting a null pointer does nothing.
  delete system;
  system = nullptr;
}
#pragma GCC diagnostic pop

// Rebuilds the sparks, the two smoke columns and the three crack systems, deleting each one first
// so that a repeated call replaces them rather than adding more. Sparks and smoke need their
// dummies and are logged and left null without them; the crack systems are made in every case.
void CBrasmoreQuellinApp::SetUpParticleSystems() {
  if (!m_pMainScene) return;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);

  // FP1: sparks rising from the fire bed.
  DeleteSmoke(m_pEmitter1);
  if (Object* dummy = m_pMainScene->FindObject("Dummy_sparcle01", 3)) {
    const std::string p = "FP1";
    auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
    const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
    m_pEmitter1 = new Smoke(m_pd3dDevice, "Fireparticle.jpg", 10.0f, dummy->GetWorldMatrix(), identity, identity, live,
                            birth, hide);
    // The sparks take their start position from the dummy's world matrix, so the StartPos leaves
    // are not applied here.
    ApplyParticleLeaves(*m_pEmitter1, "FP1", false);
    m_pEmitter1->SetAngles(360, 0.0f, 0.0f);
    m_pEmitter1->Reset();
    // About 3 s of updates in 0.1 s steps, so the sparks are already rising on the first frame.
    for (float remaining = 3.0f; remaining > 0.0f; remaining -= 0.1f) m_pEmitter1->Update(0.1f);
  } else {
    LogMessage(GetProgramLog(), "Scene: no \"Dummy_sparcle01\": the fire has no sparks\n");
  }

  // SP1: the two smoke columns, which the smoke emitters move between the
  // smoke dummies; run for a minute so both columns stand at the first frame.
  DeleteSmoke(m_pSmoke1);
  DeleteSmoke(m_pSmoke2);
  if (Object* dummy = m_pMainScene->FindObject("Dummy_smoke01", 3)) {
    const float live = Leaf("SP1LiveTime"), birth = Leaf("SP1BirthTime"), hide = Leaf("SP1HideTime");
    // Both columns start at the first smoke dummy; their SP leaves are applied later by MoveSmoke,
    // when each channel moves.
    m_pSmoke1 = new Smoke(m_pd3dDevice, "Smoke.jpg", 0.0f, dummy->GetWorldMatrix(), identity, identity, live, birth, hide);
    m_pSmoke2 = new Smoke(m_pd3dDevice, "Smoke.jpg", 0.0f, dummy->GetWorldMatrix(), identity, identity, live, birth, hide);
    // About 600 steps of 0.1 s: UpdateSmokeEmitters advances the channels, moving and fading the
    // columns, while each system runs its particles.
    for (float remaining = 60.0f; remaining > 0.0f; remaining -= 0.1f) {
      UpdateSmokeEmitters(0.1f);
      m_pSmoke1->Update(0.1f);
      m_pSmoke2->Update(0.1f);
    }
  } else {
    LogMessage(GetProgramLog(), "Scene: no \"Dummy_smoke01\": the fire has no smoke\n");
  }

  // CP1: three crack-burst systems, placed and fired by the crack logic.
  for (Smoke** crack : {&m_pCracks01, &m_pCracks02, &m_pCracks03}) {
    DeleteSmoke(*crack);
    const std::string p = "CP1";
    auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
    const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
    *crack = new Smoke(m_pd3dDevice, "Fireparticle.jpg", 10.0f, identity, identity, identity, live, birth, hide);
    // Their capacity stays the one they were made with (10 x live time).
    ApplyParticleLeaves(**crack, p, true);
    (*crack)->SetAngles(360, 0.0f, 0.0f);
    (*crack)->SetEmission(false);
  }
}

// Copies the leaves named by the prefix p plus a suffix into the system, so "SP3" reads
// "SP3StartVelX". Prefixes starting with SP count as smoke, only "CP1" counts as crack, and other
// prefixes such as FP1 take neither set of extras.
void CBrasmoreQuellinApp::ApplyParticleLeaves(Smoke& s, const std::string& p, bool startPosition) {
  const bool smoke = p.rfind("SP", 0) == 0, crack = p == "CP1";
  auto leaf = [&](const char* suffix) { return Leaf(p + suffix); };
  // The start position comes from leaves only when asked; the smoke and spark systems get theirs
  // from a dummy's transform.
  if (startPosition) {
    const float x = leaf("StartPosX"), y = leaf("StartPosY"), z = leaf("StartPosZ");
    s.SetStartPosition(x, y, z);
  }
  const float vx = leaf("StartVelX"), vy = leaf("StartVelY"), vz = leaf("StartVelZ");
  s.SetStartVelocity(vx, vy, vz);
  const float gx = leaf("GravityX"), gy = leaf("GravityY"), gz = leaf("GravityZ");
  s.SetAcceleration(gx, gy, gz);
  s.SetLiveTimeNoise(leaf("NoiseLiveTime"));
  const float live = leaf("LiveTime"), birth = leaf("BirthTime"), hide = leaf("HideTime");
  s.SetTimes(live, birth, hide);
  const float reduce = leaf("ReduceinTime");
  // Cracks shrink for any non-zero ReduceinTime; the other systems shrink only for a positive one.
  s.SetShrink(crack ? reduce != 0.0f : reduce > 0.0f);
  if (!crack) {
    // Capacity is the number of particles alive at once at the steady rate, clamped by Whole, so 4
    // s × 25 per second gives 100. Crack systems keep their capacity and get no rate here, because
    // their count is set for each burst.
    s.SetMaxParticles(Whole(leaf("LiveTime") * leaf("ParticlesPerSecond")));
    s.SetParticlesPerSecond(leaf("ParticlesPerSecond"));
  }
  s.SetParticleSize(Whole(leaf("ParticleSize")));
  if (!crack) s.SetParticlesPerSecondNoise(leaf("NoiseParticlesPerSecond"));
  s.SetParticleSizeNoise(leaf("NoiseParticleSize"));
  const float px = leaf("NoiseStartPosX"), py = leaf("NoiseStartPosY"), pz = leaf("NoiseStartPosZ");
  s.SetStartPositionNoise(px, py, pz);
  const float nvx = leaf("NoiseStartVelX"), nvy = leaf("NoiseStartVelY"), nvz = leaf("NoiseStartVelZ");
  s.SetStartVelocityNoise(nvx, nvy, nvz);
  // Gravity noise is set for the crack systems alone.
  if (crack) {
    const float ngx = leaf("NoiseGravityX"), ngy = leaf("NoiseGravityY"), ngz = leaf("NoiseGravityZ");
    s.SetGravityNoise(ngx, ngy, ngz);
  }
  const float ax = leaf("PerlinNoiseAmplitudeX"), ay = leaf("PerlinNoiseAmplitudeY"), az = leaf("PerlinNoiseAmplitudeZ");
  const float fx = leaf("PerlinNoiseFreqX"), fy = leaf("PerlinNoiseFreqY"), fz = leaf("PerlinNoiseFreqZ");
  s.SetDrift(true, D3DXVECTOR3(ax, ay, az), D3DXVECTOR3(fx, fy, fz));
  // Smoke particles spin at a random speed between the NoiseAngleVel leaves; the sparks and cracks
  // get their angles at set-up.
  if (smoke) {
    const float lo = leaf("NoiseAngleVelMin"), hi = leaf("NoiseAngleVelMax");
    s.SetAngles(360, lo, hi);
  }
}

// Advances two channels, A for the first smoke system and B for the second. Each cycle holds a
// move to the next smoke dummy, a fade in over fadeLength, a steady stretch and a fade out over
// the last fadeLength.
void CBrasmoreQuellinApp::UpdateSmokeEmitters(float dt) {
  if (!m_pMainScene || !m_pSmoke1 || !m_pSmoke2) return;
  // The smoke dummies present among Dummy_smoke01 to Dummy_smoke05 are gathered on the first call
  // only, and missing ones are skipped.
  if (m_bSmokeFirstCall) {
    for (int i = 1; i <= 5; ++i)
      if (Object* dummy = m_pMainScene->FindObject(FormatString("Dummy_smoke%02i", i), 3)) m_SmokeDummies.Add(dummy);
    m_bSmokeFirstCall = false;
  }
  SmokeChannel& a = m_SmokeA;
  SmokeChannel& b = m_SmokeB;
  // outA means A is within fadeLength of its cycle's end, and inA means it is within fadeLength of
  // its start; both use the time before this frame's step.
  const bool outA = (a.cycleLength - a.time) < a.fadeLength, inA = a.time < a.fadeLength;
  const bool outB = (b.cycleLength - b.time) < b.fadeLength, inB = b.time < b.fadeLength;
  // A column due to shrink stands still while the other one grows or shrinks.
  if (!((b.fadeIn || b.fadeOut) && outA)) {
    a.time += dt;
    // During a channel's first cycle its fade flags are not updated.
    if (!a.firstCycle) a.fadeIn = inA, a.fadeOut = outA;
  }
  if (!((a.fadeIn || a.fadeOut) && outB)) {
    b.time += dt;
    if (!b.firstCycle) b.fadeIn = inB, b.fadeOut = outB;
  }
  const float factor = Leaf("Smoke1ChangeTimeFactor");
  // A zero fade length (both change times 0) gives no fade at all.
  auto ratio = [](float part, float whole) { return whole > 0.0f ? part / whole : 1.0f; };
  for (auto [channel, system] : {std::pair<SmokeChannel*, Smoke*>{&a, m_pSmoke1}, {&b, m_pSmoke2}}) {
    // A channel past its cycle length is moved first, which sets its time back to 0 and picks new
    // lengths.
    if (channel->time > channel->cycleLength) MoveSmoke(*channel, *system);
    if (channel->fadeIn) FadeSmoke(*channel, *system, std::pow(ratio(channel->time, channel->fadeLength), factor));
    if (channel->fadeOut)
      FadeSmoke(*channel, *system,
                std::pow(ratio(channel->cycleLength - channel->time, channel->fadeLength), factor));
  }
}

// Only the live time is scaled by k; the birth and hide times come straight from the channel's
// leaves, so k = 1 gives the full leaf live time.
void CBrasmoreQuellinApp::FadeSmoke(const SmokeChannel& channel, Smoke& system, float k) {
  const std::string& p = channel.prefix;
  system.SetTimes(k * Leaf(p + "LiveTime"), Leaf(p + "BirthTime"), Leaf(p + "HideTime"));
  system.SetShrink(Leaf(p + "ReduceinTime") > 0.0f);
}

// Chooses new lengths, moves the column to the next smoke dummy and reapplies that dummy's leaves;
// r() is Rand15 divided by 32767.
void CBrasmoreQuellinApp::MoveSmoke(SmokeChannel& channel, Smoke& s) {
  auto r = [] { return static_cast<float>(Rand15()) / 32767.0f; };
  const float changeMin = Leaf("Smoke1ChangeTimeMin"), changeMax = Leaf("Smoke1ChangeTimeMax");
  // The fade length is drawn between Smoke1ChangeTimeMin and Max, and a cycle holds two fades plus
  // a steady stretch. With fade 2, TimeMin 5, TimeMax 9 and r 0.5, a later cycle lasts 4 + 5 + 2 =
  // 11 s. The first cycle draws its stretch from 0 to TimeMax.
  channel.fadeLength = changeMin + r() * (changeMax - changeMin);
  if (channel.firstCycle) {
    channel.cycleLength = 2.0f * channel.fadeLength + r() * Leaf("Smoke1TimeMax");
    channel.firstCycle = false;
  } else {
    const float timeMin = Leaf("Smoke1TimeMin"), timeMax = Leaf("Smoke1TimeMax");
    channel.cycleLength = 2.0f * channel.fadeLength + timeMin + r() * (timeMax - timeMin);
  }
  Object* dummy = m_SmokeDummies.Size() ? m_SmokeDummies.Next() : nullptr;
  if (!dummy) {  // no smoke dummy in the scene: the column stays where it is
    channel.time = 0.0f;
    return;
  }
  s.SetStartTransform(static_cast<const float*>(dummy->GetWorldMatrix()));
  const std::string& name = dummy->GetName();
  // The leaf prefix comes from the last character of the dummy's name, so Dummy_smoke03 gives SP3.
  channel.prefix = "SP" + name.substr(name.size() - 1);
  // The current rate takes the noise of the previous move.
  const float previousNoise = s.GetParticlesPerSecondNoise();
  ApplyParticleLeaves(s, channel.prefix, false);
  s.SetCurrentRate(s.GetParticlesPerSecond() + (2.0f * r() - 1.0f) * previousNoise);
  s.Reset();
  channel.time = 0.0f;
}

SoundObject* CBrasmoreQuellinApp::NextCrackleSound() { return m_Cracks.sounds.Next(); }

// The first call gathers the crack dummies among Dummy_crack01 to 19, the crackle sounds, and
// three timers with their first intervals. Each frame, a system whose timer has passed its
// interval gets a new interval, the next dummy's transform and a burst of random size, and a
// crackle plays at that dummy.
void CBrasmoreQuellinApp::UpdateCracks() {
  if (!m_pMainScene) return;
  Cracks& c = m_Cracks;
  if (!c.filled) {
    for (int i = 1; i <= 19; ++i)
      if (Object* dummy = m_pMainScene->FindObject(FormatString("Dummy_crack%02i", i), 3)) c.dummies.Add(dummy);
    for (SoundObject* sound : m_CrackleSounds) c.sounds.Add(sound);
    for (int n = 0; n < 3; ++n) {
      c.timers[n] = std::make_unique<CAdjustableLocalTimer>(GetGlobalTimer());
      c.intervals[n] = RandomFloat(Leaf(FormatString("Cracks%dTimeMin", n + 1)), Leaf(FormatString("Cracks%dTimeMax", n + 1)));
    }
    c.filled = true;
  }
  Smoke* const systems[3] = {m_pCracks01, m_pCracks02, m_pCracks03};
  for (int n = 0; n < 3; ++n) {
    // Waits until the timer is strictly past the interval drawn between the CracksNTimeMin and
    // CracksNTimeMax leaves.
    if (c.timers[n]->GetTime() <= c.intervals[n]) continue;
    c.intervals[n] = RandomFloat(Leaf(FormatString("Cracks%dTimeMin", n + 1)), Leaf(FormatString("Cracks%dTimeMax", n + 1)));
    Object* dummy = c.dummies.Size() ? c.dummies.Next() : nullptr;
    Smoke* system = systems[n];
    if (system && dummy) system->SetStartTransform(static_cast<const float*>(dummy->GetWorldMatrix()));
    // The burst size is drawn between the CP1NumParticles leaves, clamped to 0 .. 16,383 and
    // truncated; it sets both the capacity and the count emitted after Reset.
    const auto count = static_cast<int32_t>(std::clamp(
        RandomFloat(Leaf("CP1NumParticlesMin"), Leaf("CP1NumParticlesMax")), 0.0f, 16383.0f));
    if (system) {
      system->SetMaxParticles(static_cast<uint32_t>(count));
      system->SetPendingCount(count);
      system->Reset();
    }
    c.timers[n]->SetTime(0.0f);
    // A sound needs a dummy for its position, which is taken from the translation row of the
    // dummy's world matrix.
    if (c.sounds.Size() && dummy) {
      if (SoundObject* sound = NextCrackleSound()) {
        const D3DXMATRIX& world = dummy->GetWorldMatrix();
        sound->SetPosition(D3DVECTOR{world._41, world._42, world._43});
        sound->PlayBuffer(false);
      }
    }
  }
  // All three systems run each frame, idle ones too, so a burst plays out after it starts.
  for (Smoke* system : systems)
    if (system) system->Update(static_cast<float>(m_SceneTimer.GetFrameTime()));
}
