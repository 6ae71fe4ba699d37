// Sections: CMusicTrack, CMusicCommandQueue, CMusicPlayer (set-up and the
// music library, tracks, commands, update).
#include "MusicPlayer.h"

#include <cmath>
#include <type_traits>

#include "Playlist.h"
#include "SoundRead.h"
#include "Utils/Log.h"

// --- CMusicTrack -------------------------------------------------------------------------------
namespace {

// A library length or position in seconds; 0 when unknown (all bits set) or
// not above 0.
float LibrarySeconds(HSTREAM stream, QWORD bytes) {
  if (bytes == ~QWORD(0) || bytes == 0) return 0.0f;
  return float(g_MusicLibrary.BASS_ChannelBytes2Seconds(stream, bytes));
}

}  // namespace

bool CMusicTrack::Play(bool bLoop) {
  if (m_pSound) return SUCCEEDED(m_pSound->PlayBuffer(bLoop));
  if (m_pDirectShow) return m_pDirectShow->Play(bLoop);
  if (m_pOggStream) return m_pOggStream->Play(bLoop);
  if (m_hBassStream) {
    g_MusicLibrary.BASS_ChannelFlags(m_hBassStream, bLoop ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
    return g_MusicLibrary.BASS_ChannelPlay(m_hBassStream, TRUE) != FALSE;
  }
  return false;
}

bool CMusicTrack::Stop() {
  if (m_pSound) return SUCCEEDED(m_pSound->Stop());
  if (m_pDirectShow) return m_pDirectShow->Stop();
  if (m_pOggStream) return m_pOggStream->Stop();
  if (m_hBassStream) return g_MusicLibrary.BASS_ChannelStop(m_hBassStream) != FALSE;
  return false;
}

bool CMusicTrack::SetVolume(int percent) {
  int v = percent;
  if (m_nMinVolume != 0 || m_nMaxVolume != 100) {
    v = int(float(m_nMaxVolume - m_nMinVolume) * (float(percent) * 0.01f) + float(m_nMinVolume));
  }
  m_nVolume = v;
  return ApplyVolume();
}

bool CMusicTrack::ApplyVolume() {
  const DWORD volume = DWORD(std::max(m_nVolume, 0));
  if (m_pSound) return SUCCEEDED(m_pSound->SetVolume(volume));
  if (m_pDirectShow) return m_pDirectShow->SetVolume(volume);
  if (m_pOggStream) return m_pOggStream->SetVolume(volume);
  if (m_hBassStream) {
    if (m_pLibraryMute && m_pLibraryMute->muted) {
      m_pLibraryMute->savedVolume = volume * 100;
      return true;
    }
    return g_MusicLibrary.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, volume * 100) != FALSE;
  }
  return false;
}

bool CMusicTrack::IsPlaying() {
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShow) return m_pDirectShow->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  if (m_hBassStream) return g_MusicLibrary.BASS_ChannelIsActive(m_hBassStream) == BASS_ACTIVE_PLAYING;
  return false;
}

void CMusicTrack::ToggleMute() {
  if (m_pSound) m_pSound->ToggleMute();
  if (m_pDirectShow) m_pDirectShow->ToggleMute();
  if (m_pOggStream) m_pOggStream->ToggleMute();
  if (m_hBassStream && m_pLibraryMute) {
    MusicLibraryMute& mute = *m_pLibraryMute;
    if (mute.muted) {
      mute.muted = false;
      g_MusicLibrary.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, mute.savedVolume);
    } else {
      mute.savedVolume = g_MusicLibrary.BASS_GetConfig(BASS_CONFIG_GVOL_STREAM);
      g_MusicLibrary.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
      mute.muted = true;
    }
  }
}

float CMusicTrack::GetPosition() {
  if (m_pDirectShow) return m_pDirectShow->GetPosition();
  if (m_pOggStream) return m_pOggStream->GetCurrentTime();
  if (m_hBassStream) {
    return LibrarySeconds(m_hBassStream, g_MusicLibrary.BASS_ChannelGetPosition(m_hBassStream, BASS_POS_BYTE));
  }
  return 0.0f;
}

float CMusicTrack::GetDuration() {
  if (m_pSound) return m_pSound->GetLength();
  if (m_pDirectShow) return m_pDirectShow->GetDuration();
  if (m_pOggStream) return m_pOggStream->GetTotalTime();
  if (m_hBassStream) {
    return LibrarySeconds(m_hBassStream, g_MusicLibrary.BASS_ChannelGetLength(m_hBassStream, BASS_POS_BYTE));
  }
  return 0.0f;
}

void CMusicTrack::Release() {
  Stop();
  delete m_pSound;
  m_pSound = nullptr;
  delete m_pDirectShow;  // stops, joins its worker, releases the graph
  m_pDirectShow = nullptr;
  delete m_pOggStream;  // closes: both threads joined
  m_pOggStream = nullptr;
  if (m_hBassStream) g_MusicLibrary.BASS_StreamFree(m_hBassStream);
  m_hBassStream = 0;
}

void CMusicTrack::WaitForWorkers() {
  if (m_pDirectShow) m_pDirectShow->WaitForWorker();
  if (m_pOggStream) m_pOggStream->WaitForWorkers();
}

// --- CMusicCommandQueue ------------------------------------------------------------------------
void CMusicCommandQueue::Push(int command, int interrupt) {
  m_entries.push_back({command, interrupt});
  if (interrupt == 1) {
    while (!m_entries.empty() && m_entries.front().interrupt != 1) m_entries.pop_front();
    m_bFrontInterrupting = true;
  }
}

int CMusicCommandQueue::Take() {
  if (m_entries.empty()) return 0;
  const int command = m_entries.front().command;
  m_entries.pop_front();
  m_bFrontInterrupting = !m_entries.empty() && m_entries.front().interrupt == 1;
  return command;
}

// --- CMusicPlayer: set-up ----------------------------------------------------------------------
CMusicPlayer::CMusicPlayer(CTimer* clock) : m_fadeInClock(clock), m_fadeOutClock(clock) { SetUpMusicLibrary(); }

void CMusicPlayer::SetUpMusicLibrary() {
  // Only ever the install folder's copy, by absolute path.
  const std::string path = MusicLibraryPath("bass.dll");
  m_hBass = path.empty() ? nullptr : LoadLibraryA(path.c_str());
  if (!m_hBass) {
    LogMessage(GetProgramLog(), "Loading bass library FAILED!\n");
    return;
  }
  MusicLibraryEntryPoints& api = g_MusicLibrary;
  api = MusicLibraryEntryPoints{};
  bool complete = true;
  auto resolve = [&](auto& pointer, const char* name, bool required) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(GetProcAddress(m_hBass, name));
    if (!pointer && required) complete = false;
  };
  resolve(api.BASS_Init, "BASS_Init", true);
  resolve(api.BASS_Free, "BASS_Free", true);
  resolve(api.BASS_SetConfig, "BASS_SetConfig", true);
  resolve(api.BASS_GetConfig, "BASS_GetConfig", true);
  resolve(api.BASS_GetVersion, "BASS_GetVersion", true);
  resolve(api.BASS_StreamCreateFile, "BASS_StreamCreateFile", true);
  resolve(api.BASS_StreamFree, "BASS_StreamFree", true);
  resolve(api.BASS_ChannelPlay, "BASS_ChannelPlay", true);
  resolve(api.BASS_ChannelStop, "BASS_ChannelStop", true);
  resolve(api.BASS_ErrorGetCode, "BASS_ErrorGetCode", false);
  resolve(api.BASS_ChannelIsActive, "BASS_ChannelIsActive", true);
  resolve(api.BASS_ChannelFlags, "BASS_ChannelFlags", true);
  resolve(api.BASS_PluginLoad, "BASS_PluginLoad", false);
  resolve(api.BASS_ChannelGetPosition, "BASS_ChannelGetPosition", true);
  resolve(api.BASS_ChannelBytes2Seconds, "BASS_ChannelBytes2Seconds", true);
  resolve(api.BASS_ChannelGetLength, "BASS_ChannelGetLength", true);
  if (!complete) {
    if (api.BASS_GetVersion) LogMessage(GetProgramLog(), "Can't use bass library %x\n", unsigned(api.BASS_GetVersion()));
    return;
  }
  m_bBassUsable = true;
  LogMessage(GetProgramLog(), "Using bass library %x\n", unsigned(api.BASS_GetVersion()));
  if (!api.BASS_Init(BASS_DEFAULT_DEVICE, 44100, 0, nullptr, nullptr)) {
    LogMessage(GetProgramLog(), "Bass init FAILED with error: %d!\n", api.ErrorCode());
    m_bBassUsable = false;
    return;
  }
  if (!api.BASS_PluginLoad) {
    LogMessage(GetProgramLog(), "Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"}) {
    if (!api.BASS_PluginLoad(MusicLibraryPath(plugin).c_str(), 0)) {
      LogMessage(GetProgramLog(), "Bass: FAILED to load %s with error: %d!\n", plugin, api.ErrorCode());
    }
  }
}

CMusicPlayer::~CMusicPlayer() { Release(); }

void CMusicPlayer::Release() {
  StopNow();
  for (auto& track : m_tracks) track->Release();
  m_tracks.clear();
  m_queue.Clear();
  m_nCurrent = -1;
  m_nPlaying = -1;
  m_nOpen = -1;
  m_nFailed = 0;
  if (m_bBassUsable) g_MusicLibrary.BASS_Free();
  m_bBassUsable = false;
  // A library that was loaded but could not be used is let go as well.
  if (m_hBass) FreeLibrary(m_hBass);
  m_hBass = nullptr;
}

// --- CMusicPlayer: tracks ------------------------------------------------------------------------
bool CMusicPlayer::AddTrack(const std::string& name, DWORD resourceId, int kind, int minVolume, int maxVolume) {
  // Only the source is looked for here; a list of any length holds no file
  // open until its track is about to play.
  bool found = FindSoundResource(resourceId, name.c_str()) != nullptr;
  if (!found && !name.empty()) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    found = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY));
  }
  if (!found) {
    LogMessage(GetProgramLog(), "CMusicPlayer::AddTrack: %s can't be played, left out\n", name.c_str());
    return false;
  }
  auto track = std::make_unique<CMusicTrack>();
  track->SetSource(name, resourceId, kind);
  track->SetVolumeRange(minVolume, maxVolume);
  track->SetVolume(0);
  m_tracks.push_back(std::move(track));
  return true;
}

bool CMusicPlayer::OpenTrack(CMusicTrack& track) {
  const std::string& name = track.GetName();
  const DWORD resourceId = track.GetResourceId();
  const int kind = track.GetKind();
  bool ok = false;
  if (m_bBassUsable) {
    bool failed = false;
    const HSTREAM stream = CreateLibraryStream(name, resourceId, failed);
    if (failed) return false;
    if (stream) track.SetBassStream(stream, &m_libraryMute);
    ok = stream != 0;
  }
  if (!ok && kind == kKindDirectShow) {
    auto graph = std::make_unique<DirectShowObject>();
    ok = graph->Init() && graph->RenderFile(name.c_str());
    if (ok) track.SetDirectShowObject(graph.release());
  } else if (!ok && kind == kKindOgg) {
    auto stream = std::make_unique<COggStream>();
    ok = stream->Init() && stream->Open(resourceId, name.c_str());
    if (ok) track.SetOggStream(stream.release());
  } else if (!ok) {
    auto sound = std::make_unique<SoundObject>();
    ok = SUCCEEDED(sound->Create(resourceId, name.c_str(), DWORD(kind), false, false));
    if (ok) track.SetSoundObject(sound.release());
  }
  if (!ok) return false;
  track.ApplyVolume();
  // A new back end is not muted; the library's one mute follows the player.
  const bool muted = track.GetBassStream() ? m_libraryMute.muted : false;
  if (muted != m_bMuted) track.ToggleMute();
  return true;
}

void CMusicPlayer::CloseOpenTrack() {
  if (CMusicTrack* open = GetTrack(m_nOpen)) open->Release();
  m_nOpen = -1;
}

void CMusicPlayer::StartPlayingTrack(bool bLoop) {
  CMusicTrack* track = PlayingTrack();
  if (!track || track->HasFailed()) return;
  if (m_nOpen != m_nPlaying) {
    CloseOpenTrack();
    if (!OpenTrack(*track)) {
      track->Release();
    } else {
      m_nOpen = m_nPlaying;
    }
  }
  if (m_nOpen == m_nPlaying && track->Play(bLoop)) return;
  CloseOpenTrack();
  track->SetFailed();
  ++m_nFailed;
  if (track->GetName().empty()) {
    LogMessage(GetProgramLog(), "CMusicPlayer: resource %u can't be played, skipped\n", unsigned(track->GetResourceId()));
  } else {
    LogMessage(GetProgramLog(), "CMusicPlayer: %s can't be played, skipped\n", track->GetName().c_str());
  }
}

HSTREAM CMusicPlayer::CreateLibraryStream(const std::string& name, DWORD resourceId, bool& failed) {
  failed = false;
  if (HRSRC info = FindResourceA(nullptr, resourceId ? MAKEINTRESOURCEA(resourceId) : name.c_str(), RT_RCDATA)) {
    HGLOBAL handle = LoadResource(nullptr, info);
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (!bytes) {
      LogMessage(GetProgramLog(), "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
      failed = true;
      return 0;
    }
    // Resource memory stays where it is for the life of the process.
    const HSTREAM stream = g_MusicLibrary.BASS_StreamCreateFile(TRUE, bytes, 0, SizeofResource(nullptr, info), 0);
    FreeResource(handle);
    if (stream) return stream;
  }
  // The library opens files itself: it gets the name as the file layer
  // resolves it, and never a FIFO or a device, which could block it.
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY))) {
    LogMessage(GetProgramLog(), "CMusicPlayer::AddTrack: %s is not a regular file\n", name.c_str());
    return 0;
  }
  const std::string path = platform::ResolvePath(name.c_str());
  if (const HSTREAM stream = g_MusicLibrary.BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, 0)) return stream;
  LogMessage(GetProgramLog(), "BASS_StreamCreateFile FAILED with error: %d!\n", g_MusicLibrary.ErrorCode());
  return 0;
}

bool CMusicPlayer::AddPlaylistFile(const std::string& fileName, int minVolume, int maxVolume) {
  platform::FolderListingScope listings;  // the reader's look-ups and the tracks' share the folders read
  PlayList list;
  if (!ReadPlaylistFile(list, fileName)) return false;
  for (const std::string& entry : list) {
    const bool ogg = entry.size() >= 3 && entry.compare(entry.size() - 3, 3, "ogg") == 0;
    AddTrack(entry, 0, ogg ? kKindOgg : kKindDirectShow, minVolume, maxVolume);
  }
  return true;
}

CMusicTrack* CMusicPlayer::GetTrack(int index) {
  return index >= 0 && index < GetTrackCount() ? m_tracks[size_t(index)].get() : nullptr;
}

CMusicTrack* CMusicPlayer::PlayingTrack() { return GetTrack(m_nPlaying); }

void CMusicPlayer::SetVolume(int percent) {
  m_nVolumeB = percent;
  if (CMusicTrack* track = PlayingTrack()) track->SetVolume(percent);
}

void CMusicPlayer::ToggleMute() {
  // Only the open track has a back end to mute; the others follow the
  // player's mute when they open (the library's one mute among them).
  m_bMuted = !m_bMuted;
  if (CMusicTrack* open = GetTrack(m_nOpen)) open->ToggleMute();
}

void CMusicPlayer::WaitForWorkers() {
  if (CMusicTrack* track = PlayingTrack()) track->WaitForWorkers();
}

// --- CMusicPlayer: commands ----------------------------------------------------------------------
void CMusicPlayer::PushPlaySequence() {
  m_queue.Push(kIdle, 1);
  static const int kFadeLoop[] = {kVolumeA, kPlayLooped, kFadeIn, kVolumeB, kWaitForEnd};
  static const int kFadeOnce[] = {kVolumeA, kPlay, kFadeIn, kVolumeB, kWaitForEnd, kFadeOut, kVolumeA, kStop, kNext};
  static const int kLoop[] = {kVolumeA, kPlayLooped, kVolumeB};
  static const int kOnce[] = {kVolumeA, kPlay, kVolumeB, kWaitForStop, kStop, kNext};
  auto push = [&](const auto& commands) {
    for (int c : commands) m_queue.Push(c, 0);
  };
  if (m_bFade) {
    m_bLoop ? push(kFadeLoop) : push(kFadeOnce);
  } else {
    m_bLoop ? push(kLoop) : push(kOnce);
  }
}

void CMusicPlayer::Play(bool bLoop, bool bFade) {
  if (!m_tracks.empty()) {
    if (m_nCurrent == -1) m_nCurrent = 0;
    m_bLoop = bLoop;
    m_bFade = bFade;
    PushPlaySequence();
  }
  Update();
}

void CMusicPlayer::Stop(bool bFade) {
  if (m_nState != kWaitForStop && m_nState != kWaitForEnd) return;
  m_queue.Push(kIdle, 1);
  if (bFade) {
    m_queue.Push(kFadeOut, 0);
    m_queue.Push(kVolumeA, 0);
  }
  m_queue.Push(kStop, 0);
  Update();
}

void CMusicPlayer::StopNow() {
  if (m_nState == kWaitForStop || m_nState == kWaitForEnd) {
    m_queue.Push(kIdle, 1);
    m_queue.Push(kStop, 0);
    Update();
  }
  m_fadeInClock.SetTime(0.0f);
}

void CMusicPlayer::Next(bool bLoop, bool bFade) {
  if (!m_tracks.empty()) {
    if (m_nCurrent == -1) m_nCurrent = 0;
    m_bLoop = bLoop;
    m_bFade = bFade;
    m_queue.Push(kIdle, 1);
    CMusicTrack* track = PlayingTrack();
    if (track && track->IsPlaying()) {
      // A track the player no longer waits for (a looping one) is stopped
      // too, so two tracks never play at once.
      if (m_nState == kWaitForStop || m_nState == kWaitForEnd) {
        Stop(m_bFade);
      } else {
        m_queue.Push(kStop, 0);
      }
    }
    m_queue.Push(kNext, 0);
  }
  Update();
}

int CMusicPlayer::FadeVolume(float k) const {
  return int((1.0f - k) * float(unsigned(m_nVolumeA)) + k * float(unsigned(m_nVolumeB)));
}

void CMusicPlayer::Execute(int command) {
  CMusicTrack* track = PlayingTrack();
  switch (command) {
    case kStop:
      if (track) track->Stop();
      CloseOpenTrack();
      m_nPlaying = -1;
      m_nState = kIdle;
      break;
    case kPlay:
    case kPlayLooped:
      m_nPlaying = m_nCurrent;
      StartPlayingTrack(command == kPlayLooped);
      m_nState = kIdle;
      break;
    case kVolumeA:
      if (track) track->SetVolume(m_nVolumeA);
      m_nState = kIdle;
      break;
    case kVolumeB:
      if (track) track->SetVolume(m_nVolumeB);
      m_nState = kIdle;
      break;
    case kFadeOut:
      m_fadeOutClock.SetTime(0.0f);
      break;
    case kFadeIn:
      m_fadeInClock.SetTime(0.0f);
      break;
    case kNext:
      // Tracks that failed are passed over; with none left the player
      // stays silent.
      if (m_nFailed < GetTrackCount()) {
        do {
          m_nCurrent = m_nCurrent + 1 >= GetTrackCount() ? 0 : m_nCurrent + 1;
        } while (m_tracks[size_t(m_nCurrent)]->HasFailed());
        // The next track's sequence is queued and carried on by this same
        // update loop, never by a nested one: a list whose tracks fail to
        // start moves on one track per update instead of spinning.
        if (m_queue.IsEmpty()) PushPlaySequence();
      }
      m_nState = kIdle;
      break;
    case kWaitForStop:
    case kWaitForEnd:
      break;
    default:
      m_nState = kIdle;
      break;
  }
}

// --- CMusicPlayer: update ------------------------------------------------------------------------
void CMusicPlayer::Update() {
  if (m_nCurrent == -1) return;
  for (;;) {
    int command;
    if (m_queue.IsFrontInterrupting()) {
      command = m_queue.Take();
    } else if (m_nState != kIdle) {
      if (m_nState == kWaitForStop) {
        CMusicTrack* track = PlayingTrack();
        if (!track || !track->IsPlaying()) m_nState = kIdle;
      }
      break;
    } else if (m_queue.IsEmpty()) {
      break;
    } else {
      command = m_queue.Take();
    }
    m_nState = command;
    Execute(command);
  }
  CMusicTrack* track = PlayingTrack();
  if (m_nState == kWaitForEnd) {
    if (!track || !track->IsPlaying() || track->GetPosition() > track->GetDuration() - m_fFadeOutTime) {
      m_nState = kIdle;
    }
  } else if (m_nState == kFadeIn && track) {
    const double t = m_fadeInClock.GetTime();
    const float k = float(t / m_fFadeInTime);
    if (m_fFadeInTime > t) {
      track->SetVolume(FadeVolume(k));
    } else {
      m_nState = kIdle;
    }
  } else if (m_nState == kFadeOut && track) {
    const double t = m_fadeOutClock.GetTime();
    const float k = 1.0f - float(t / m_fFadeOutTime);
    if (m_fFadeOutTime > t) {
      track->SetVolume(FadeVolume(k));
    } else {
      m_nState = kIdle;
    }
  }
}
