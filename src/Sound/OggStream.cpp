// Sections: DirectSoundStream (ring, volume, watcher), COggStream (set-up,
// filling, playing, decoder thread, close).
#include "OggStream.h"

#include <algorithm>

#include "SoundDevice.h"
#include "Utils/Log.h"

namespace {

// The amount decoded per fill: a block, or half the ring when the ring is
// too small for two blocks (very low rates), in whole sample frames.
DWORD FillSizeFor(DWORD ringBytes, DWORD align) {
  DWORD size = std::min<DWORD>(COggStream::kBlockSize, ringBytes / 2);
  if (align > 1) size -= size % align;
  return size;
}

}  // namespace

// --- DirectSoundStream ---------------------------------------------------------------------
DirectSoundStream::DirectSoundStream() = default;

DirectSoundStream::~DirectSoundStream() {
  StopThread();
  std::lock_guard lock(m_lock);
  if (m_pSoundBuffer) {
    m_pSoundBuffer->Stop();
    m_pSoundBuffer->Release();
    m_pSoundBuffer = nullptr;
  }
  m_nStatus = kStatusNone;
}

bool DirectSoundStream::Create(LPDIRECTSOUND8 pDirectSound, const WAVEFORMATEX& format) {
  if (!pDirectSound) return false;
  std::lock_guard lock(m_lock);
  if (m_pSoundBuffer) return false;
  m_format = format;
  m_format.cbSize = 0;
  m_desc = DSBUFFERDESC{};
  m_desc.dwSize = sizeof(DSBUFFERDESC);
  m_desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
  m_desc.dwBufferBytes = 3 * m_format.nAvgBytesPerSec;
  if (m_format.nBlockAlign > 1) m_desc.dwBufferBytes -= m_desc.dwBufferBytes % m_format.nBlockAlign;
  m_desc.lpwfxFormat = &m_format;
  m_desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  HRESULT hr = pDirectSound->CreateSoundBuffer(&m_desc, &m_pSoundBuffer, nullptr);
  if (FAILED(hr) || !m_pSoundBuffer) {
    LogMessage(GetProgramLog(), "pDirectSound->CreateSoundBuffer FAILED: %x\n", unsigned(hr));
    m_pSoundBuffer = nullptr;
    return false;
  }
  m_caps = DSBCAPS{};
  m_caps.dwSize = sizeof(DSBCAPS);
  hr = m_pSoundBuffer->GetCaps(&m_caps);
  if (FAILED(hr) || m_caps.dwBufferBytes == 0) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->GetCaps FAILED: %x\n", unsigned(hr));
    m_pSoundBuffer->Release();
    m_pSoundBuffer = nullptr;
    return false;
  }
  m_nStatus = kStatusStopped;
  return true;
}

DWORD DirectSoundStream::AvailableLocked() {
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0, write = 0;
  HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, &write);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", unsigned(hr));
    return 0;
  }
  const DWORD ring = m_caps.dwBufferBytes;
  if (play < m_dwWriteCursor) return ring - m_dwWriteCursor + play;
  if (m_dwWriteCursor < play) return play - m_dwWriteCursor;
  return ring;
}

DWORD DirectSoundStream::GetAvailableSize() {
  std::lock_guard lock(m_lock);
  return AvailableLocked();
}

bool DirectSoundStream::AddSoundData(const BYTE* pData, DWORD size) {
  std::lock_guard lock(m_lock);
  if (!m_pSoundBuffer || !pData || size == 0) return false;
  // Equal cursors mean an empty ring, so the ring is never filled to the
  // last byte.
  if (AvailableLocked() <= size) {
    LogMessage(GetProgramLog(), "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWriteCursor, size, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(0, size, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
    return false;
  }
  const DWORD first = std::min(n1, size);
  if (p1) memcpy(p1, pData, first);
  const DWORD second = std::min(n2, size - first);
  if (p2 && second) memcpy(p2, pData + first, second);
  hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->Unlock FAILED: %x\n", unsigned(hr));
    return false;
  }
  m_dwBytesWritten += size;
  m_dwWriteCursor = (m_dwWriteCursor + size) % m_caps.dwBufferBytes;
  return true;
}

bool DirectSoundStream::AddSilence() {
  DWORD bytes = DWORD(m_format.nAvgBytesPerSec * 0.1);
  // Whole sample frames, so later data keeps its alignment.
  if (m_format.nBlockAlign > 1) bytes -= bytes % m_format.nBlockAlign;
  if (bytes == 0) return false;
  std::vector<BYTE> silence(bytes, m_format.wBitsPerSample == 8 ? 0x80 : 0);
  AddSoundData(silence.data(), bytes);
  return true;
}

bool DirectSoundStream::Play() {
  {
    std::lock_guard lock(m_lock);
    if (!m_pSoundBuffer) {
      LogMessage(GetProgramLog(), "DirectSoundStream == Can't play!\n");
      return false;
    }
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      LogMessage(GetProgramLog(), "m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
      return false;
    }
    DWORD play = 0;
    m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
    m_dwLastPlayCursor = play;
    m_bEndReached = false;
    m_nStatus = kStatusPlaying;
  }
  Resume();
  return true;
}

bool DirectSoundStream::StopLocked() {
  if (!m_pSoundBuffer || m_nStatus != kStatusPlaying) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", unsigned(hr));
    return false;
  }
  m_dwWriteCursor = 0;
  m_dwBytesWritten = 0;
  m_dwBytesPlayed = 0;
  m_dwLastPlayCursor = 0;
  m_nStatus = kStatusStopped;
  return true;
}

bool DirectSoundStream::Stop() {
  std::lock_guard lock(m_lock);
  return StopLocked();
}

bool DirectSoundStream::SetVolume(DWORD percent) {
  std::lock_guard lock(m_lock);
  if (!m_pSoundBuffer) return false;
  if (m_bMuted) {
    m_dwSavedVolume = percent;
    return true;
  }
  HRESULT hr = m_pSoundBuffer->SetVolume(PercentToMillibels(percent));
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
    return false;
  }
  return true;
}

DWORD DirectSoundStream::GetVolume() {
  std::lock_guard lock(m_lock);
  if (!m_pSoundBuffer) return 0;
  LONG volume = 0;
  HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pSoundBuffer->GetVolume FAILED: %x\n", unsigned(hr));
    return 0;
  }
  return MillibelsToPercent(volume);
}

void DirectSoundStream::ToggleMute() {
  std::lock_guard lock(m_lock);
  if (!m_pSoundBuffer) return;
  HRESULT hr;
  if (m_bMuted) {
    m_bMuted = false;
    hr = m_pSoundBuffer->SetVolume(PercentToMillibels(m_dwSavedVolume));
  } else {
    m_dwSavedVolume = GetVolume();
    hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
  if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
}

void DirectSoundStream::GetFormat(WAVEFORMATEX* format) {
  if (!format) return;
  *format = WAVEFORMATEX{};
  std::lock_guard lock(m_lock);
  if (!m_pSoundBuffer) return;
  HRESULT hr = m_pSoundBuffer->GetFormat(format, sizeof(WAVEFORMATEX), nullptr);
  if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pSoundBuffer->GetFormat FAILED: %x\n", unsigned(hr));
}

bool DirectSoundStream::IsPlaying() { return m_pSoundBuffer && m_nStatus == kStatusPlaying; }

bool DirectSoundStream::NeedsRestart() { return m_bEndReached && !IsPlaying(); }

DWORD DirectSoundStream::GetBytesWritten() {
  std::lock_guard lock(m_lock);
  return m_dwBytesWritten;
}

// The watcher counts what has played from the advance of the play cursor
// (it polls far more often than the ring takes to wrap), so the end is
// found where the output really is.
DWORD DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  for (;;) {
    bool playing;
    {
      std::lock_guard lock(m_lock);
      playing = m_pSoundBuffer && m_nStatus == kStatusPlaying;
      if (playing) {
        DWORD play = 0;
        if (SUCCEEDED(m_pSoundBuffer->GetCurrentPosition(&play, nullptr))) {
          const DWORD ring = m_caps.dwBufferBytes;
          m_dwBytesPlayed += (play + ring - m_dwLastPlayCursor) % ring;
          m_dwLastPlayCursor = play;
        }
        if (!m_bEndReached && m_dwBytesPlayed >= m_dwBytesWritten) {
          m_bEndReached = true;
          StopLocked();
          playing = false;
        }
      }
    }
    if (!(playing ? ThreadWait(50) : ThreadPark())) return 0;
  }
}

// --- COggStream: set-up ----------------------------------------------------------------------
COggStream::COggStream() = default;

COggStream::~COggStream() { Close(); }

bool COggStream::Init() {
  std::lock_guard lock(m_lock);
  m_block.assign(kBlockSize, 0);
  m_nState = kStateStopped;
  return true;
}

bool COggStream::Open(DWORD resourceId, LPCSTR name) {
  std::lock_guard lock(m_lock);
  if (m_block.empty()) return false;  // Init first
  m_pOggStream = std::make_unique<COggSoundRead>();
  HRESULT hr = m_pOggStream->Open(resourceId, name);
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "m_pOggStream->Open %u %s FAILED: %x\n", unsigned(resourceId), name ? name : "",
               unsigned(hr));
    return false;
  }
  // A stream cut short after its headers has no sound to play.
  if (m_pOggStream->GetSize() == 0) {
    LogMessage(GetProgramLog(), "m_pOggStream->Open %u %s: the stream holds no sound\n", unsigned(resourceId),
               name ? name : "");
    m_pOggStream.reset();
    return false;
  }
  WAVEFORMATEX format{};
  m_pOggStream->GetFormat(&format);
  m_pStream = std::make_unique<DirectSoundStream>();
  if (!m_pStream->Create(g_pDS, format)) return false;
  m_dwFillSize = FillSizeFor(m_pStream->GetRingSize(), format.nBlockAlign);
  return true;
}

DWORD COggStream::GetStartThreshold() {
  if (!m_pStream) return 0;
  const DWORD ring = m_pStream->GetRingSize();
  return std::min<DWORD>(kStartBytes, ring - m_dwFillSize);
}

// --- COggStream: filling -----------------------------------------------------------------------
bool COggStream::FillStreamBuffer() {
  std::lock_guard lock(m_lock);
  if (!m_pOggStream || !m_pStream || m_block.empty()) return false;
  const DWORD fill = m_dwFillSize;
  if (fill == 0 || m_pStream->GetAvailableSize() <= fill) return false;
  if (m_pOggStream->GetRemainingSamples() == 0) {
    if (m_nState != kStateLooping) {
      m_pStream->AddSilence();
      m_nState = kStateDraining;
      return true;
    }
    ResetSourceLocked();
  }
  DWORD delivered = 0;
  HRESULT hr = m_pOggStream->Read(fill, m_block.data(), &delivered);
  if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pOggStream->Read FAILED: %x\n", unsigned(hr));
  // Good bytes before a break in the data still play.
  if (delivered > 0) return m_pStream->AddSoundData(m_block.data(), delivered) && SUCCEEDED(hr);
  // Nothing more comes although the header promised more (broken or cut
  // data): the source ends here. A looping one starts over; the failure
  // still counts, so a source that gives nothing at all gives up.
  if (m_nState == kStateLooping) {
    ResetSourceLocked();
    return false;
  }
  m_pStream->AddSilence();
  m_nState = kStateDraining;
  return SUCCEEDED(hr);
}

// --- COggStream: playing ---------------------------------------------------------------------
bool COggStream::Play(bool bLoop) {
  {
    std::lock_guard lock(m_lock);
    if (!m_pOggStream || !m_pStream) return false;
    const int state = m_nState;
    if (state == kStatePlaying || state == kStateDraining || state == kStateLooping) {
      m_pStream->Stop();
      ResetSourceLocked();
      m_nState = kStateStopped;
    }
    ResetSourceLocked();
    // The state comes first so that a short looping source rewinds while
    // the ring fills instead of getting silence.
    m_nState = bLoop ? kStateLooping : kStatePlaying;
    FillStreamBuffer();
    FillStreamBuffer();
    if (m_nState == kStateDraining && bLoop) m_nState = kStateLooping;
    if (!m_pStream->Play()) {
      m_nState = kStateStopped;
      return false;
    }
  }
  // A decoder that gave up (too many failed fills) gets a new thread.
  if (IsThreadEnded()) {
    RestartThread();
  } else {
    CThreadImpl<COggStream>::Resume();
  }
  return true;
}

bool COggStream::Stop() {
  std::lock_guard lock(m_lock);
  if (m_pStream) m_pStream->Stop();
  ResetSourceLocked();
  if (m_nState != kStateNone) m_nState = kStateStopped;
  return true;
}

void COggStream::Pause() {
  std::lock_guard lock(m_lock);
  if (m_pStream) m_pStream->Stop();
  m_nState = m_nState == kStateLooping ? kStatePausedLooping : kStatePaused;
}

void COggStream::Resume() {
  {
    std::lock_guard lock(m_lock);
    if (!m_pStream) return;
    m_pStream->Play();
    m_nState = m_nState == kStatePausedLooping ? kStateLooping : kStatePlaying;
  }
  CThreadImpl<COggStream>::Resume();
}

bool COggStream::IsPlaying() {
  const int state = m_nState;
  return state == kStatePlaying || state == kStateDraining || state == kStateLooping;
}

bool COggStream::SetVolume(DWORD percent) { return m_pStream && m_pStream->SetVolume(percent); }

DWORD COggStream::GetVolume() { return m_pStream ? m_pStream->GetVolume() : 0; }

void COggStream::ToggleMute() {
  if (m_pStream) m_pStream->ToggleMute();
}

float COggStream::GetTotalTime() {
  std::lock_guard lock(m_lock);
  return m_pOggStream ? m_pOggStream->GetTotalTime() : 0.0f;
}

float COggStream::GetCurrentTime() {
  std::lock_guard lock(m_lock);
  return m_pOggStream ? m_pOggStream->GetCurrentTime() : 0.0f;
}

void COggStream::ResetSourceLocked() {
  if (!m_pOggStream) return;
  HRESULT hr = m_pOggStream->Reset();
  if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
}

bool COggStream::ResetSource() {
  std::lock_guard lock(m_lock);
  if (!m_pOggStream) return false;
  ResetSourceLocked();
  return true;
}

void COggStream::WaitForWorkers() {
  if (m_pStream) m_pStream->WaitForThreadPass();
  WaitForThreadPass();
}

// --- COggStream: decoder thread ------------------------------------------------------------
DWORD COggStream::Run() {
  if (!m_pOggStream || !m_pStream) return 1;
  int fails = 0;
  while (fails < kMaxFails) {
    const int state = m_nState;
    if (state != kStatePlaying && state != kStateDraining && state != kStateLooping) {
      if (!ThreadPark()) return 0;
      continue;
    }
    if (state != kStateDraining) {
      // Fill while a block fits, one fill per lock so Play and Stop never
      // wait long.
      while (fails < kMaxFails) {
        std::lock_guard lock(m_lock);
        if (m_nState != kStatePlaying && m_nState != kStateLooping) break;
        if (m_pStream->GetAvailableSize() <= m_dwFillSize) break;
        if (FillStreamBuffer()) {
          fails = 0;
        } else {
          ++fails;
        }
        // Restart after an underrun once enough is queued again, or with
        // whatever is left once the source has ended.
        const DWORD queued = m_pStream->GetRingSize() - m_pStream->GetAvailableSize();
        if (m_pStream->NeedsRestart() && queued > 0 &&
            (queued >= GetStartThreshold() || m_nState == kStateDraining)) {
          m_pStream->Play();
        }
        if (m_nState == kStateDraining) break;
      }
    }
    {
      std::lock_guard lock(m_lock);
      const int now = m_nState;
      if ((now == kStatePlaying || now == kStateDraining || now == kStateLooping) && !m_pStream->IsPlaying()) {
        const bool underrun = m_pStream->IsEndReached() && now != kStateDraining &&
                              (m_pOggStream->GetRemainingSamples() > 0 || now == kStateLooping);
        if (!underrun) m_nState = kStateStopped;
      }
    }
    if (!ThreadWait(10)) return 0;
  }
  LogMessage(GetProgramLog(), "OggStream::Run NumFails >= 10\n");
  std::lock_guard lock(m_lock);
  m_pStream->Stop();
  ResetSourceLocked();
  m_nState = kStateStopped;
  return 0;
}

// --- COggStream: close ---------------------------------------------------------------------
void COggStream::Close() {
  StopThread();  // the decoder is joined before anything it uses goes
  std::lock_guard lock(m_lock);
  if (m_pStream) m_pStream->Stop();
  m_pStream.reset();  // joins the watcher and releases the ring
  if (m_pOggStream) m_pOggStream->Close();
  m_pOggStream.reset();
  m_block.clear();
  m_block.shrink_to_fit();
  m_nState = kStateNone;
}
