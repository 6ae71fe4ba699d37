// The play-list dialog.

#include "PlaylistDlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "LanguageTable.h"
#include "Log.h"
#include "SettingsDlg.h"
#include "SettingsProgram.h"
#include "SystemInfo.h"

namespace {

// Size in characters of the buffer the open-file dialog fills. It is also passed as nMaxFile, so a
// multi-selection whose folder and names do not fit makes GetOpenFileNameA fail and nothing is
// added.
constexpr DWORD kFileBufferSize = 65535;

// The subkey under HKEY_LOCAL_MACHINE. Both the read in OnInitDialog and the write in SavePlaylist
// go through it, so the two always address the same value.
std::string KeyOf(const std::string& baseName) { return "Software\\Torvelline\\" + baseName; }

// Routes dialog messages to the CPlaylistDlg passed as DialogBoxParamA's parameter. WM_INITDIALOG
// stores that pointer in DWLP_USER; messages that arrive before it find null there and get FALSE,
// the default handling.
INT_PTR CALLBACK PlaylistDialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
  auto* dialog = reinterpret_cast<CPlaylistDlg*>(GetWindowLongPtrA(hWnd, DWLP_USER));
  if (!dialog) return FALSE;
  // m_hWnd must be set before ProcessWindowMessage runs, because OnInitDialog reaches the controls
  // through it.
  if (message == WM_INITDIALOG) dialog->m_hWnd = hWnd;
  LRESULT result = 0;
  if (!dialog->ProcessWindowMessage(hWnd, message, wParam, lParam, result)) return FALSE;
  // WM_INITDIALOG's result goes back directly; every other handled message reports its result
  // through DWLP_MSGRESULT and returns TRUE.
  if (message == WM_INITDIALOG) return result;
  SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

// Each path gets its own line feed, the last one included: {"a.mp3", "b.mp3"} gives
// "a.mp3\nb.mp3\n", and an empty list gives an empty string.
std::string JoinPlayList(const PlayList& list) {
  std::string text;
  for (const std::string& path : list) text += path + "\n";
  return text;
}

CPlaylistDlg::CPlaylistDlg(Node& settings, const std::string& baseName) : m_Settings(settings), m_strBaseName(baseName) {}

INT_PTR CPlaylistDlg::DoModal(HWND hParent, LPARAM) {
  RegisterSettingsTemplates();
  // The dialog finds this object through its parameter.
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kPlaylistDialogTemplate), hParent, PlaylistDialogProc,
                  reinterpret_cast<LPARAM>(this));
  // The window is gone once DialogBoxParamA returns, so the handle is cleared to keep later calls
  // from using it.
  m_hWnd = nullptr;
  return 0;
}

BOOL CPlaylistDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  result = 0;
  if (message == WM_INITDIALOG) {
    result = OnInitDialog();
    return TRUE;
  }
  if (message == WM_CLOSE) {
    EndDialog(m_hWnd, 0);
    return TRUE;
  }
  // Only button clicks are handled here; every other command or message falls through to the
  // dialog's default handling.
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_PLAYLIST_ADD: AddPlaylistFiles(); return TRUE;
    case IDC_PLAYLIST_REMOVE: OnRemove(); return TRUE;
    // OK writes the list, and SavePlaylist also ends the dialog. Cancel and close end it without
    // writing, so the edits in m_Paths are not stored.
    case IDOK: SavePlaylist(); return TRUE;
    case IDCANCEL: EndDialog(m_hWnd, 0); return TRUE;
    default: return FALSE;
  }
}

BOOL CPlaylistDlg::OnInitDialog() {
  m_hListView = GetDlgItem(m_hWnd, IDC_PLAYLIST_LIST);
  // The padded header only sets the width. The column is the measured width of this string plus 15
  // pixels, far wider than the word "FileName" alone.
  std::string header = "FileName" + std::string(98, ' ');
  LVCOLUMNA column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  column.pszText = header.data();
  column.iSubItem = 0;
  column.cx = static_cast<int>(SendMessageA(m_hListView, LVM_GETSTRINGWIDTH, 0, reinterpret_cast<LPARAM>(header.c_str()))) + 15;
  SendMessageA(m_hListView, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&column));

  std::string text;
  // A missing or unreadable value counts as an empty list rather than as an error.
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, KeyOf(m_strBaseName), "PlayList", text, true))) text.clear();
  m_Paths.clear();
  SplitPlayList(m_Paths, text);
  // Row i shows m_Paths[i]. FillPlaylistView and OnRemove keep that pairing, and OnRemove relies
  // on it to erase the right path.
  for (size_t i = 0; i < m_Paths.size(); ++i) InsertRow(static_cast<int>(i), m_Paths[i]);

  LanguageTable& table = GetLanguageTable();
  table.SelectTextBlock(kSettingsTextBlock);
  table.TranslateWindow(m_hWnd);
  return TRUE;
}

void CPlaylistDlg::InsertRow(int index, const std::string& text) {
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.iSubItem = 0;
  // The list view copies the text on insert, so a temporary string is enough.
  item.pszText = const_cast<char*>(text.c_str());
  SendMessageA(m_hListView, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
}

void CPlaylistDlg::AddPlaylistFiles() {
  // Each pair is a description shown in the type box and the semicolon-separated patterns it
  // filters by; only the first two descriptions are translated.
  std::vector<std::pair<std::string, std::string>> filters = {
      {Translated("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {Translated("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"},
  };
  // lpstrFilter wants each description and each pattern ended by a null, e.g. "MP3
  // (*.mp3)\0*.mp3\0". std::string keeps the embedded nulls.
  std::string filter;
  for (const auto& [description, pattern] : filters) {
    filter += description;
    filter.push_back('\0');
    filter += pattern;
    filter.push_back('\0');
  }
  // This extra null gives the filter list the double null that ends it.
  filter.push_back('\0');

  std::vector<char> file(kFileBufferSize, '\0');
  std::vector<char> title(261, '\0');
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter.c_str();
  // Index 1 selects the first pair, the "All supported files" filter.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = kFileBufferSize;
  ofn.lpstrFileTitle = title.data();
  ofn.nMaxFileTitle = 261;
  ofn.lpstrDefExt = "*.*";
  // With OFN_ALLOWMULTISELECT and OFN_EXPLORER, several files come back as a folder followed by
  // null-separated names instead of one path.
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  // Cancel or a dialog error adds nothing.
  if (!GetOpenFileNameA(&ofn)) {
    CommDlgExtendedError();
    return;
  }
  // With one file, the buffer holds its full path, and the character before nFileOffset is a
  // separator, not a null. With several, the folder comes first and each name follows a null: for
  // "C:\Music\0a.mp3\0b.mp3\0\0", nFileOffset is 9 and file[8] is null.
  if (ofn.nFileOffset == 0 || file[ofn.nFileOffset - 1] != '\0') {
    FillPlaylistView(file.data());
    return;
  }
  std::string folder = file.data();
  // "C:\Music" and "a.mp3" give "C:\Music/a.mp3"; a folder already ending in a slash, such as
  // "C:\", gets nothing added.
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '/';
  // Stops at the empty name that ends the list, or at the end of the buffer. Each step skips the
  // name and its null.
  for (size_t at = ofn.nFileOffset; at < file.size() && file[at] != '\0';) {
    std::string name = &file[at];
    FillPlaylistView(folder + name);
    at += name.size() + 1;
  }
}

// Only a name ending in lowercase "m3u" is read as a list; any other name, ".pls" included, is
// added as one entry.
void CPlaylistDlg::FillPlaylistView(const std::string& path) {
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
    PlayList entries;
    ReadPlaylistFile(entries, path);
    for (const std::string& entry : entries) {
      // Each row is inserted at the index m_Paths is about to give its path, so row and path stay
      // at the same position.
      InsertRow(static_cast<int>(m_Paths.size()), entry);
      m_Paths.push_back(entry);
    }
    return;
  }
  InsertRow(static_cast<int>(m_Paths.size()), path);
  m_Paths.push_back(path);
}

void CPlaylistDlg::OnRemove() {
  // With nothing selected there is nothing to remove.
  if (SendMessageA(m_hListView, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return;
  // The count is read anew on each pass because deletions shrink the list.
  for (int i = 0; i < static_cast<int>(SendMessageA(m_hListView, LVM_GETITEMCOUNT, 0, 0)); ++i) {
    LVITEMA item{};
    item.mask = LVIF_STATE;
    item.iItem = i;
    item.stateMask = 0xFFFF;
    SendMessageA(m_hListView, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    if (item.state & LVIS_SELECTED) {
      SendMessageA(m_hListView, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
      if (static_cast<size_t>(i) < m_Paths.size()) m_Paths.erase(m_Paths.begin() + i);
      // Later rows move up one place after a delete, so the same index is checked again. With rows
      // 1 and 2 selected, deleting row 1 moves the old row 2 to index 1, and the next pass removes
      // it.
      --i;
    }
  }
}

void CPlaylistDlg::SavePlaylist() {
  if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, KeyOf(m_strBaseName), "PlayList", JoinPlayList(m_Paths), true))) {
    // The user's edits would be lost without a word: the same box as a
    // failed save of the settings.
    LogMessage(GetProgramLog(), "The play list could not be written\n");
    MessageBoxA(m_hWnd,
                Translated("Error writing to the system registry. Please NOTE: You need to have sufficient "
                           "administrative rights to run this program successfully.")
                    .c_str(),
                Translated("Error!").c_str(), MB_ICONERROR);
  }
  // The dialog closes whether or not the write succeeded.
  EndDialog(m_hWnd, 0);
}
