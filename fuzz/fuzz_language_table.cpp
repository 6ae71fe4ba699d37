// Language tables of any content: refused with a log line, or every
// language and text block can be selected and looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "LanguageTable.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInputFile input(data, size);
  if (input.Path().empty()) return 0;
  // No resource of id 1 exists: the file is all there is.
  LanguageTable table(input.Path(), 1);
  for (const char* tag : {"en", "de", "fr", "ru"}) {
    table.SelectLanguage(tag);
    table.GetLanguageName();
    table.GetCodepage();
    for (const char* block : {"Screensaver", "Screensaver Settings Dialog", "Renderer"}) {
      table.SelectTextBlock(block);
      std::string out;
      table.Translate("Exit", out);
      table.TranslateOrKeep("Settings");
    }
  }
  return 0;
}
