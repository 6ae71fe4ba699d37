// Text line files read through the main storage.

#include "TextLines.h"

#include "Log.h"
#include "Storage.h"

void InitLineSeparators(LineSeparatorSet& separators) {
  separators.bytes.reset();
  for (char c : std::string_view("\n\r")) separators.bytes.set(static_cast<unsigned char>(c));
}

void SplitAtSeparators(std::string_view text, const LineSeparatorSet& separators, std::vector<std::string>& lines) {
  lines.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (separators.Contains(text[i])) {
      lines.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.emplace_back(text.substr(start));
}

bool ReadTextLines(const char* name, std::vector<std::string>& lines) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->OpenFile(name);
  const uint32_t size = file ? file->GetSize() : 0;
  if (size == 0) {
    if (file) storage->CloseFile(file);
    LogMessage(GetProgramLog(), "Error: Failed to open strings file name \"%s\".\n", name ? name : "");
    return false;
  }
  if (size > kMaxTextLineFileBytes) {
    storage->CloseFile(file);
    LogMessage(GetProgramLog(), "Error: strings file \"%s\" is %u bytes, more than the %u read; ignored.\n", name,
               static_cast<unsigned>(size), static_cast<unsigned>(kMaxTextLineFileBytes));
    return false;
  }
  std::string text(size, '\0');
  text.resize(file->Read(text.data(), size));
  storage->CloseFile(file);
  // Line ends written on either system read alike.
  platform::NormalizeLineEnds(text);
  LineSeparatorSet separators;
  InitLineSeparators(separators);
  SplitAtSeparators(text, separators, lines);
  return true;
}
