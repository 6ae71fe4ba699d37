// Sound effects held whole in memory: a static DirectSound buffer filled
// once from a WAVE or Ogg Vorbis reader, optionally positional (3-D).
//
//   SoundObject                      one effect: play, loop, play N times, volume range and mute,
//                                    3-D parameters, following a scene object, distance attenuation
//   CLoadingProgressHandler          called between decoded blocks while a sound loads
//   CDistanceAttenuation             optional gain by distance, silencing far sounds
//   process-wide list and helpers    UpdateAllSounds, ToggleMuteAllSounds, FindSoundForObject, ...
//
// Every sound object is in one process-wide list from construction to
// destruction. Positions are engine axes (y up); DirectSound gets y and z
// swapped. The decoded PCM is kept beside the buffer, so a lost buffer can
// be refilled. Main thread only.
#pragma once

#include <dsound.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundDevice.h"
#include "SoundRead.h"
#include "WorldPositionSource.h"

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    // Called with (0, 0) after every block of sound data decoded while a
    // buffer is filled. A result other than 0 stops the decoding: the sound
    // is not created (Create answers E_ABORT).
    virtual DWORD OnLoadingProgress(DWORD a, DWORD b) = 0;

   protected:
    ~CLoadingProgressHandler() = default;
  };

  class CDistanceAttenuation {
   public:
    // A gain for the distance between sound and listener; 0 (anything not
    // above the smallest normal float) is silence.
    virtual float GetGain(float distance, float minDistance, float maxDistance) = 0;

   protected:
    ~CDistanceAttenuation() = default;
  };

  // Source formats of Create.
  enum { kFormatWave = 0, kFormatOgg = 1 };

  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // ---- creation and data
  // Opens the source (resource id, or name as resource name or file), decodes
  // it and fills a new buffer; names the sound (name, or "Sound id %u").
  // A source with no sound data at all is refused.
  HRESULT Create(DWORD resourceId, LPCSTR name, DWORD format, bool b3D, bool bFrequencyControl);
  HRESULT CreateStaticBuffer(DWORD resourceId, LPCSTR name, DWORD format, bool b3D, bool bFrequencyControl);
  // Copies the decoded sound into the buffer (decoding it first when that
  // has not happened yet).
  HRESULT FillBuffer();
  // Restores a lost buffer (a bounded number of tries) and refills it.
  HRESULT RestoreBuffers();

  // ---- playing
  HRESULT PlayBuffer(bool bLoop);
  // Plays count times in all; Update starts each replay.
  HRESULT PlayBufferTimes(DWORD count);
  // Stops, rewinds and cancels replays still owed.
  HRESULT Stop();
  bool IsPlaying();
  // Seconds; -1 for a 2-D sound or when the cursor cannot be read.
  float GetPlayPosition();
  HRESULT SetPlayPosition(float seconds);
  float GetLength() const { return m_fLength; }

  // ---- volume (percent)
  HRESULT SetVolume(DWORD percent);
  DWORD GetVolume();
  void SetVolumeRange(DWORD minimum, DWORD maximum);
  // Range 0..50, and the stored volume applied again.
  void SetHalfVolumeRange();
  void ToggleMute();
  bool IsMuted() const { return m_bMuted; }

  // ---- 3-D (engine axes)
  HRESULT SetObjectProperties(float minDistance, const D3DVECTOR& position, const D3DVECTOR& velocity,
                              float maxDistance);
  HRESULT SetDistances(float minDistance, float maxDistance);
  HRESULT SetDistancesFrom(const DS3DBUFFER& params);
  void GetDistances(float* minDistance, float* maxDistance) const;
  // DirectSound's current parameters (its axes); with an attenuation object
  // the distances are the ones asked for.
  HRESULT GetObjectProperties(DS3DBUFFER* params);
  void SetPosition(const D3DVECTOR& position);
  D3DVECTOR GetPosition3D();
  D3DVECTOR GetVelocity();
  HRESULT SetVelocity(float x, float y, float z);
  HRESULT SetConeAngles(DWORD insideAngle, DWORD outsideAngle);
  bool Is3D() const { return m_pDS3DBuffer != nullptr; }
  // Follows the object (null is ignored) and updates at once.
  void AttachToObject(CWorldPositionSource* object);
  void DetachObject() { m_pObject = nullptr; }
  CWorldPositionSource* GetAttachedObject() const { return m_pObject; }
  // Takes the followed object's position (if any) and sends the position.
  void UpdatePosition();
  void SetDistanceAttenuation(CDistanceAttenuation* attenuation) { m_pDistanceAttenuation = attenuation; }

  // ---- frequency and caps
  DWORD GetFrequency();
  DWORD GetInitialFrequency() const { return m_dwInitialFrequency; }
  // Clamped to the device's secondary sample rates; needs frequency control.
  HRESULT SetFrequency(DWORD hz);
  void GetBufferCaps(DSBCAPS* caps);
  bool IsSoftwareBuffer();
  std::string GetName() const { return m_strName; }
  LPDIRECTSOUNDBUFFER GetBuffer() const { return m_pDSBuffer; }

  // Once per frame: follow the object, start owed replays, attenuate.
  void Update();

 private:
  HRESULT DecodeSource(const char* source);
  HRESULT StartPlay(bool bLoop, DWORD repeatCount);
  HRESULT SendAllParameters();
  void SetRecordDistances(float minDistance, float maxDistance);
  void Release();

  LPDIRECTSOUNDBUFFER m_pDSBuffer = nullptr;
  LPDIRECTSOUND3DBUFFER m_pDS3DBuffer = nullptr;
  DS3DBUFFER m_dsBufferParams = {};  // DirectSound axes
  DWORD m_dwDataSize = 0;
  float m_fLength = 0.0f;
  std::unique_ptr<CSoundRead> m_pSoundRead;
  std::vector<BYTE> m_Pcm;  // the decoded sound, kept for refills
  bool m_bPlaying = false;
  std::string m_strName;
  DWORD m_dwMinVolume = 0;
  DWORD m_dwMaxVolume = 100;
  DWORD m_dwVolume = 100;
  bool m_bMuted = false;
  DWORD m_dwRepeatCount = 0;
  D3DVECTOR m_vPosition = {0.0f, 0.0f, 0.0f};
  CWorldPositionSource* m_pObject = nullptr;
  DWORD m_dwInitialFrequency = 0;
  bool m_bLooping = false;
  CDistanceAttenuation* m_pDistanceAttenuation = nullptr;
  float m_fAttenuationGain = 1.0f;
  float m_fMinDistance = 0.0f;
  float m_fMaxDistance = 0.0f;
  bool m_bSilenced = false;
  float m_fSilencedPosition = 0.0f;
  DWORD m_dwSilencedTime = 0;
};

// The first sound that follows the object, or null.
SoundObject* FindSoundForObject(CWorldPositionSource* object);
// Every sound of the list, in creation order.
const std::vector<SoundObject*>& GetSoundObjects();
void ToggleMuteAllSounds();
void UpdateAllSounds();
// Stores the scale and sends every sound's position again (unscaled).
void SetSoundPositionScale(float scale);
D3DVECTOR ScaleBySoundPositionScale(const D3DVECTOR& v);
// Copied into each 3-D sound when it is created; null by default.
void SetDefaultDistanceAttenuation(SoundObject::CDistanceAttenuation* attenuation);
// The handler sound objects call while they decode; null means no calls.
void SetSoundLoadingProgressHandler(SoundObject::CLoadingProgressHandler* handler);
