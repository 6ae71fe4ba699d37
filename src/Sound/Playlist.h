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

// Largest list file read, 1 MiB: some ten thousand entries of ordinary
// length. A larger file is refused whole (with a log line).
constexpr unsigned long kMaxPlaylistFileBytes = 1024ul * 1024ul;

// Most entries looked up in one list (a file or the registry text). Every
// entry is looked up on disk, letter case and all (a folder listing or two
// when it is missing): 1 MiB of one-letter lines would block the reader
// for a minute. Later lines are ignored (with a log line).
constexpr size_t kMaxPlaylistEntries = 10000;

// What became of a list file.
enum class EPlaylistFile { Read, Unreadable, NotRegular, TooLarge, TooManyEntries };

// Appends the existing entries of the file; true when at least one was
// added. A missing or unreadable file adds nothing, and so does one larger
// than kMaxPlaylistFileBytes. CR LF and LF line ends are both accepted.
// outcome, when given, tells which.
bool ReadPlaylistFile(PlayList& list, const std::string& fileName, EPlaylistFile* outcome = nullptr);

// Appends folder + line, or else the line itself, for every line of text
// that names an existing file or folder; empty and "#" lines are skipped,
// and so is every line after the first kMaxPlaylistEntries others (cut, when
// given, tells). folder ends with its separator ('/' or '\'), or is empty.
// A CR before a line feed is part of the line break. True when the list is
// not empty afterwards.
bool SplitPlaylistText(PlayList& list, const std::string& folder, const std::string& text, bool* cut = nullptr);

// Creates or truncates the file and writes every entry followed by "\n".
// False (with a log line) when the file cannot be written.
bool WritePlaylistFile(const PlayList& list, const std::string& fileName);
