// The product's sounds: the fire loop, the ticking clock, the ambient loop,
// the hour chime with the music and the ambient loop making way for it, the
// ten crackles, and the music play list.
#include "BrasmoreQuellinApp.h"

#include <algorithm>
#include <ctime>

#include "Scene.h"
#include "SettingsRecord.h"
#include "Sound/MusicPlayer.h"
#include "Sound/Playlist.h"
#include "Sound/SoundObject.h"
#include "SystemInfo.h"
#include "Utils/Node.h"
#include "Utils/Timer.h"

HRESULT CBrasmoreQuellinApp::InitSounds() {
  CScreensaverApp::InitSounds();
  if (m_bSoundsOn) {
    m_pFireSound = LoadSound(200, "fire_loop01.ogg", false, false);
    m_pClockSound = LoadSound(213, "clocks01.ogg", true, false);
    m_pAmbientSound = LoadSound(214, "quellin-8_01.ogg", false, false);
    m_pChimeSound = LoadSound(215, "quellin-1_01.ogg", false, false);
    m_pAmbientSound->SetVolumeRange(0, 50);
    m_pAmbientSound->SetVolume(m_pAmbientSound->GetVolume());
    const D3DVECTOR zero{0, 0, 0};
    if (Object* ball = m_pMainScene ? m_pMainScene->FindObject("Ball03", 3) : nullptr) {
      const float* p = ball->GetWorldPosition();
      m_pClockSound->SetObjectProperties(Leaf("SoundCracklingMinDist"), D3DVECTOR{p[0], p[1], p[2]}, zero,
                                         Leaf("SoundCracklingMaxDist"));
    }
    for (int i = 0; i < 10; ++i) {
      const std::string name = FormatString("crackles-%i_01.ogg", i);
      // The tenth crackle comes from the clock's resource.
      SoundObject* crackle = LoadSound(i == 9 ? 213u : static_cast<DWORD>(204 + i), name.c_str(), true, false);
      const float lo = Leaf("SoundCracklingMinDist"), hi = Leaf("SoundCracklingMaxDist");
      crackle->SetObjectProperties(lo, zero, zero, hi);
      m_CrackleSounds.push_back(crackle);
    }
  }
  // A library's list is long to read too: not read after a termination request.
  if (m_bMusicOn && m_pMusicPlayer && !LoadingCancelled()) {
    std::string list;
    ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(settings::kMakerKey) + "\\" + m_strScreensaverTitle, "PlayList",
                       list, IsWow64());
    // The shared play-list rule: comments and empty lines skipped, entries
    // written with '\' or in another letter case found as the file layer
    // finds them, entries that are no regular file left out with a log line.
    // A line at a time, so that a termination request stops the set-up of a
    // library's list at once; the folders read for the look-ups serve all
    // lines. A track's file is opened only when it is to play.
    platform::FolderListingScope listings;
    PlayList tracks;
    for (size_t start = 0; start < list.size() && !LoadingCancelled();) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      tracks.clear();
      SplitPlaylistText(tracks, "", list.substr(start, end - start));
      start = end + 1;
      for (const std::string& path : tracks) {
        const bool ogg = path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0;
        m_pMusicPlayer->AddTrack(path, 0, ogg ? 1 : 2, 0, 100);
      }
    }
  }
  return S_OK;
}

void CBrasmoreQuellinApp::UpdateSounds() {
  CScreensaverApp::UpdateSounds();
  if (m_bLoopsStarted) return;
  m_bLoopsStarted = true;
  for (SoundObject* loop : {m_pFireSound, m_pClockSound, m_pAmbientSound})
    if (loop) loop->PlayBuffer(true);
}

int CBrasmoreQuellinApp::ChimeVolume(int s, int l, int p) {
  int v = p;
  if (s >= 3570 && s < 3600) v = static_cast<int>(static_cast<float>(p) * (1.0f - static_cast<float>(s - 3570) / 30.0f));
  if (s < l)
    v = 0;
  else if (s < l + 30)
    v = (s - l) * p / 30;
  return v;
}

void CBrasmoreQuellinApp::UpdateChimes() {
  Chimes& c = m_Chimes;
  if (!m_bSoundsOn || m_Settings["EnableChimes"].GetInt() == 0) return;
  const int64_t now = GetWallClockTime();
  if (!c.started) {
    c.started = true;
    c.previous = now - 1;
  }
  std::tm local{}, before{};
  const auto nowT = static_cast<std::time_t>(now), beforeT = static_cast<std::time_t>(c.previous);
  localtime_r(&nowT, &local);
  localtime_r(&beforeT, &before);
  if (local.tm_hour != before.tm_hour) {
    c.pending = true;
    c.played = false;
  }
  if (c.pending && m_pChimeSound && !m_pChimeSound->IsPlaying()) {
    if (!c.played) {
      m_pChimeSound->PlayBuffer(false);
      c.played = true;
    } else {
      c.pending = false;
    }
  }
  const int s = local.tm_min * 60 + local.tm_sec;
  const int l = m_pChimeSound ? static_cast<int>(m_pChimeSound->GetLength()) : 0;
  if (m_pMusicPlayer) m_pMusicPlayer->SetVolume(ChimeVolume(s, l, m_Settings["MusicVolumePercentage"].GetInt()));
  if (m_pAmbientSound)
    m_pAmbientSound->SetVolume(
        static_cast<DWORD>(std::max(0, ChimeVolume(s, l, m_Settings["SoundsVolumePercentage"].GetInt()))));
  c.previous = now;
}
