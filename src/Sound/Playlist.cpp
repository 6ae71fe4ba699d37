#include "Playlist.h"

#include <windows.h>

#include <cstdio>

#include "Utils/Log.h"

namespace {

// The attributes of a path written either way (separators, letter case), or
// INVALID_FILE_ATTRIBUTES.
DWORD AttributesOf(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
}

// A FIFO or a device would block the reader or never end.
bool IsDevice(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

}  // namespace

bool ReadPlaylistFile(PlayList& list, const std::string& fileName, EPlaylistFile* outcome) {
  EPlaylistFile result = EPlaylistFile::Unreadable;
  std::string text;
  FILE* file = nullptr;
  if (IsDevice(AttributesOf(fileName))) {
    LogMessage(GetProgramLog(), "Play list %s is not a regular file; it is not read\n", fileName.c_str());
    result = EPlaylistFile::NotRegular;
  } else {
    file = platform::OpenFile(fileName.c_str(), "rb");
  }
  if (file) {
    result = EPlaylistFile::Read;
    std::string line;
    bool tooLong = false;
    int c;
    while (!tooLong) {
      line.clear();
      bool sawBreak = false;
      while ((c = fgetc(file)) != EOF) {
        if (c == '\n') {
          sawBreak = true;
          break;
        }
        line.push_back(char(c));
        // A CR directly before the LF belongs to the line break; allow
        // for it before judging the length.
        if (line.size() > kMaxPlaylistLine + 1) break;
      }
      if (!line.empty() && line.back() == '\r' && (sawBreak || c == EOF)) line.pop_back();
      if (line.size() > kMaxPlaylistLine) {
        LogMessage(GetProgramLog(), "Play list %s: a line longer than %u characters; it and the rest are ignored\n",
                   fileName.c_str(), unsigned(kMaxPlaylistLine));
        tooLong = true;
        break;
      }
      if (!sawBreak && line.empty()) break;  // end of the file
      text += line;
      text += '\n';
      if (!sawBreak) break;
    }
    fclose(file);
  }
  const size_t slash = fileName.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const size_t before = list.size();
  SplitPlaylistText(list, folder, text);
  if (outcome) *outcome = result;
  return list.size() > before;
}

bool SplitPlaylistText(PlayList& list, const std::string& folder, const std::string& text) {
  // Entries that are missing, or written in another letter case, are looked
  // for in their folders' listings: each folder is read once for the list.
  platform::FolderListingScope listings;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    start = end + 1;
    if (piece.empty() || piece[0] == '#') continue;
    std::string path = folder.empty() ? std::string() : folder + piece;
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      path = piece;
      attributes = AttributesOf(path);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (IsDevice(attributes)) {
      LogMessage(GetProgramLog(), "Play list entry %s is not a regular file; it is skipped\n", path.c_str());
      continue;
    }
    list.push_back(path);
  }
  return !list.empty();
}

bool WritePlaylistFile(const PlayList& list, const std::string& fileName) {
  FILE* file = IsDevice(AttributesOf(fileName)) ? nullptr : platform::OpenFile(fileName.c_str(), "wb");
  if (!file) {
    LogMessage(GetProgramLog(), "Can't write play list %s\n", fileName.c_str());
    return false;
  }
  bool ok = true;
  for (const std::string& entry : list) {
    ok = fputs(entry.c_str(), file) >= 0 && fputc('\n', file) != EOF && fflush(file) == 0 && ok;
  }
  ok = fclose(file) == 0 && ok;
  if (!ok) LogMessage(GetProgramLog(), "Writing play list %s FAILED\n", fileName.c_str());
  return ok;
}
