// The play-list dialog (template 162) and the "PlayList" value: the user's
// music as full paths, each followed by a line feed, in a plain REG_SZ of
// the settings key.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Node.h"
#include "Playlist.h"

// Control ids of template 162.
enum : int {
  IDC_PLAYLIST_LIST = 1053,
  IDC_PLAYLIST_ADD = 1054,
  IDC_PLAYLIST_REMOVE = 1055,
};

// The value's text of a list: every path followed by "\n".
std::string JoinPlayList(const PlayList& list);
// The value's entries that name existing files ("#" and empty lines skipped).
inline bool SplitPlayList(PlayList& list, const std::string& text) { return SplitPlaylistText(list, "", text); }

class CPlaylistDlg {
 public:
  // The settings container (not changed here) and the last part of the
  // registry key the list is stored under.
  CPlaylistDlg(Node& settings, const std::string& baseName);
  virtual ~CPlaylistDlg() = default;

  // Runs the dialog modally; 0 in every case.
  INT_PTR DoModal(HWND hParent, LPARAM initParam = 0);
  BOOL ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  BOOL OnInitDialog();
  void AddPlaylistFiles();
  // One file, or the entries of a list whose name ends in "m3u".
  void FillPlaylistView(const std::string& path);
  void OnRemove();
  void SavePlaylist();

  const std::vector<std::string>& GetPaths() const { return m_Paths; }

  HWND m_hWnd = nullptr;
  HWND m_hListView = nullptr;

 private:
  void InsertRow(int index, const std::string& text);

  Node& m_Settings;
  std::string m_strBaseName;
  std::vector<std::string> m_Paths;
};
