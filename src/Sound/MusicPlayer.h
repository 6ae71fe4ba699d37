// The music player: a list of tracks played one after another with fades,
// looping, a music volume, mute and a wrap from the last track to the
// first, driven by a command queue that the application steps once a frame.
//
//   CMusicTrack          one track over one back end: a static sound, an Ogg
//                        stream, a media-file graph or a stream of the
//                        optional music library
//   CMusicCommandQueue   first in, first out; an interrupting command drops
//                        the waiting ones ahead of it
//   CMusicPlayer         tracks, queue, fades and waits (main thread only)
//
// A track holds only what it plays (a file or a program resource) until it
// is about to play: its back end is made then and let go when it stops, so a
// list of any length holds one back end at a time. A track that cannot be
// opened or started is logged once and skipped from then on; when no track
// is left the player stays silent.
//
// The optional music library (MusicLibrary.h) is looked for only beside the
// program, by absolute path. When it is there and usable every track is
// offered to it first and falls back to its own kind; without it every track
// uses its own kind. Its volume is one setting for all its streams, so its
// mute is kept once for the player.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "DirectShowObject.h"
#include "MusicLibrary.h"
#include "OggStream.h"
#include "SoundObject.h"
#include "Utils/Timer.h"

class CMusicTrack {
 public:
  CMusicTrack() = default;
  ~CMusicTrack() { Release(); }
  CMusicTrack(const CMusicTrack&) = delete;
  CMusicTrack& operator=(const CMusicTrack&) = delete;

  // What the track plays: the resource of the id (when not 0) or of the
  // name, else the file of the name; kind is the back end's kind without
  // the music library (CMusicPlayer::Kind).
  void SetSource(const std::string& name, DWORD resourceId, int kind) {
    m_strName = name;
    m_dwResourceId = resourceId;
    m_nKind = kind;
  }
  const std::string& GetName() const { return m_strName; }
  DWORD GetResourceId() const { return m_dwResourceId; }
  int GetKind() const { return m_nKind; }
  // A back end is set.
  bool IsOpen() const { return m_pSound || m_pDirectShow || m_pOggStream || m_hBassStream; }
  // The track could not be opened or started; it is not tried again.
  bool HasFailed() const { return m_bFailed; }
  void SetFailed() { m_bFailed = true; }

  // The back end (owned); one per track.
  void SetSoundObject(SoundObject* sound) { m_pSound = sound; }
  void SetDirectShowObject(DirectShowObject* graph) { m_pDirectShow = graph; }
  void SetOggStream(COggStream* stream) { m_pOggStream = stream; }
  // A stream of the music library and the player's mute of the library.
  void SetBassStream(HSTREAM stream, MusicLibraryMute* mute) {
    m_hBassStream = stream;
    m_pLibraryMute = mute;
  }
  HSTREAM GetBassStream() const { return m_hBassStream; }

  void SetVolumeRange(int minimum, int maximum) {
    m_nMinVolume = minimum;
    m_nMaxVolume = maximum;
  }
  bool Play(bool bLoop);
  bool Stop();
  // Maps percent into the track's range, keeps it and sets it.
  bool SetVolume(int percent);
  // Sets the kept volume on the back end (a back end just made).
  bool ApplyVolume();
  int GetVolume() const { return m_nVolume; }
  bool IsPlaying();
  void ToggleMute();
  float GetPosition();
  float GetDuration();
  // Stops and destroys the back end (its threads joined).
  void Release();

  // Returns once the back end's workers have caught up with the output.
  void WaitForWorkers();

 private:
  SoundObject* m_pSound = nullptr;
  DirectShowObject* m_pDirectShow = nullptr;
  COggStream* m_pOggStream = nullptr;
  HSTREAM m_hBassStream = 0;
  MusicLibraryMute* m_pLibraryMute = nullptr;  // the player's
  int m_nMinVolume = 0;
  int m_nMaxVolume = 100;
  int m_nVolume = 100;
  std::string m_strName;
  DWORD m_dwResourceId = 0;
  int m_nKind = 0;
  bool m_bFailed = false;
};

class CMusicCommandQueue {
 public:
  void Push(int command, int interrupt);
  // The first command, removed; 0 (and nothing changes) when empty.
  int Take();
  bool IsEmpty() const { return m_entries.empty(); }
  bool IsFrontInterrupting() const { return m_bFrontInterrupting; }
  void Clear() {
    m_entries.clear();
    m_bFrontInterrupting = false;
  }

 private:
  struct Entry {
    int command;
    int interrupt;
  };
  std::deque<Entry> m_entries;
  bool m_bFrontInterrupting = false;
};

class CMusicPlayer {
 public:
  enum Command {
    kStop = 0,
    kPlay = 1,
    kPlayLooped = 2,
    kVolumeA = 4,
    kVolumeB = 5,
    kFadeOut = 6,
    kFadeIn = 7,
    kNext = 8,
    kWaitForStop = 9,
    kWaitForEnd = 10,
    kIdle = 11,
  };
  enum Kind { kKindWave = 0, kKindOgg = 1, kKindDirectShow = 2 };

  // clock: the time base of the fades (the frame clock by default).
  explicit CMusicPlayer(CTimer* clock = GetGlobalTimer());
  ~CMusicPlayer();
  CMusicPlayer(const CMusicPlayer&) = delete;
  CMusicPlayer& operator=(const CMusicPlayer&) = delete;

  // Appends a track when its resource or file exists (a file that is no
  // folder or device); it is opened when it is about to play.
  bool AddTrack(const std::string& name, DWORD resourceId, int kind, int minVolume, int maxVolume);
  bool AddTrack(const std::string& name, int kind, int minVolume, int maxVolume) {
    return AddTrack(name, 0, kind, minVolume, maxVolume);
  }
  // Entries ending in "ogg" stream as Ogg, the others play as media files;
  // entries that do not exist are left out.
  bool AddPlaylistFile(const std::string& fileName, int minVolume, int maxVolume);

  void Play(bool bLoop, bool bFade);
  void Stop(bool bFade);
  void StopNow();
  void Next(bool bLoop, bool bFade);
  void Update();

  void SetVolume(int percent);
  int GetVolume() const { return m_nVolumeB; }
  void SetFadeInTime(float seconds) { m_fFadeInTime = seconds; }
  void SetFadeOutTime(float seconds) { m_fFadeOutTime = seconds; }
  void ToggleMute();

  CMusicTrack* GetTrack(int index);
  int GetTrackCount() const { return int(m_tracks.size()); }
  int GetState() const { return m_nState; }
  int GetCurrentIndex() const { return m_nCurrent; }
  int GetPlayingIndex() const { return m_nPlaying; }
  bool IsMusicLibraryUsable() const { return m_bBassUsable; }
  const MusicLibraryMute& GetMusicLibraryMute() const { return m_libraryMute; }

  void Release();

  // Returns once the playing track's workers have caught up with the output.
  void WaitForWorkers();

 private:
  CMusicTrack* PlayingTrack();
  void PushPlaySequence();
  void Execute(int command);
  int FadeVolume(float k) const;
  void SetUpMusicLibrary();
  // Makes the playing track's back end when needed (the open one goes
  // first) and starts it; a track that fails is logged and marked failed.
  void StartPlayingTrack(bool bLoop);
  bool OpenTrack(CMusicTrack& track);
  // Lets the open track's back end go.
  void CloseOpenTrack();
  // A library stream of the resource or file, 0 when the library cannot play it.
  HSTREAM CreateLibraryStream(const std::string& name, DWORD resourceId, bool& failed);

  HMODULE m_hBass = nullptr;
  bool m_bBassUsable = false;
  MusicLibraryMute m_libraryMute;
  CMusicCommandQueue m_queue;
  int m_nState = 0;
  std::vector<std::unique_ptr<CMusicTrack>> m_tracks;
  int m_nCurrent = -1;
  int m_nPlaying = -1;
  int m_nOpen = -1;    // the track whose back end is made
  int m_nFailed = 0;   // tracks marked failed
  bool m_bMuted = false;
  bool m_bLoop = false;
  bool m_bFade = false;
  CAdjustableLocalTimer m_fadeInClock;
  CAdjustableLocalTimer m_fadeOutClock;
  float m_fFadeInTime = 1.0f;
  float m_fFadeOutTime = 2.0f;
  int m_nVolumeB = 100;
  int m_nVolumeA = 0;
};
