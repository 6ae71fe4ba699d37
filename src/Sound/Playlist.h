// Music play lists: one path a line, as in ".m3u" files and the "PlayList"
// registry text.
//
//   ReadPlaylistFile    reads a list file and keeps the entries that exist
//   SplitPlaylistText   the line rule shared by files and the registry text
//   WritePlaylistFile   writes a list back, one path a line
//
// A line is a file path and nothing else: it is never run or expanded.
// Lines beginning with "#" are comments or tags. Relative entries are tried
// against the list's own folder first, then as they stand. Paths are taken
// as the file layer takes them: '\' or '/' as separators, letter case
// matched as a fallback. A FIFO or a device, as the list or as an entry, is
// never opened (it could block for ever): it is left out with a log line.
#pragma once

#include <string>
#include <vector>

typedef std::vector<std::string> PlayList;

// Longest line kept, without its line break. A longer line ends the reading:
// it and every line after it are dropped (with a log line).
constexpr size_t kMaxPlaylistLine = 2022;

// What became of a list file.
enum class EPlaylistFile { Read, Unreadable, NotRegular };

// Appends the existing entries of the file, however many; true when at
// least one was added. A missing or unreadable file adds nothing. CR LF and
// LF line ends are both accepted. outcome, when given, tells which. The time
// taken grows with the number of lines, also when many entries are missing
// or written in another letter case.
bool ReadPlaylistFile(PlayList& list, const std::string& fileName, EPlaylistFile* outcome = nullptr);

// Appends folder + line, or else the line itself, for every line of text
// that names an existing file or folder; empty and "#" lines are skipped.
// folder ends with its separator ('/' or '\'), or is empty. A CR before a
// line feed is part of the line break. True when the list is not empty
// afterwards.
bool SplitPlaylistText(PlayList& list, const std::string& folder, const std::string& text);

// Creates or truncates the file and writes every entry followed by "\n".
// False (with a log line) when the file cannot be written.
bool WritePlaylistFile(const PlayList& list, const std::string& fileName);
