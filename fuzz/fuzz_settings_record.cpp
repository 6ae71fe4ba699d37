// The settings record's value texts, read the way both programs read them:
// each line of the input is the REG_SZ data of one value of the record's key
// (named after the record's settings in turn, then "Extra<n>"; a line
// "[name]" puts the values after it into that sub-key of the record), and the
// record is written as the settings program's save writes the store, and
// loaded over the defaults with settings::LoadSettingsRecord. Every
// whole number and text read back is formatted again and reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Node.h"
#include "ProductTitle.h"
#include "SettingsRecord.h"
#include "fuzz_quiet_log.h"
#include "fuzz_registry_folder.h"
#include "registry_store.h"

using platform::registry::Key;

namespace {

const char* const kNames[] = {"EnableMultiMonitorMode", "ShowBlackScreens", "ShowFPS", "GammaControl",
                              "DisableOnMouseActivate", "SoundsVolumePercentage", "MusicVolumePercentage",
                              "DisableSound", "DisableMusic", "MonitorAspectRatio", "WidescreenMode",
                              "HighQualityTextures", "Language", "CurMonitor", "PlayList", "AppPath"};

void Check(const Node& node, int depth) {
  if (depth > 64) return;
  for (const auto& [name, value] : node.GetEntries()) {
    switch (value.GetType()) {
      case Node::Value::TypeNode:
        if (value.GetNode()) Check(*value.GetNode(), depth + 1);
        break;
      case Node::Value::TypeInt:
      case Node::Value::TypeString: {
        Node::Value back;
        if (!ParseSettingText(FormatSettingText(value), back) || back.GetType() != value.GetType() ||
            back.GetInt() != value.GetInt() || back.GetString() != value.GetString())
          __builtin_trap();
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CFuzzRegistryFolder folder;
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Key root;
  bool created = false;
  Key* record = &root;
  for (const std::string part : {"Software", "Torvelline", kScreensaverTitle})
    record = record->AddSubkey(part, &created);
  Key* current = record;
  size_t count = 0;
  for (size_t pos = 0; pos <= text.size() && count < 4096;) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = record->AddSubkey(line.substr(1, line.size() - 2), &created);
      continue;
    }
    platform::registry::Value v;
    v.name = count < std::size(kNames) ? kNames[count] : "Extra" + std::to_string(count);
    v.type = REG_SZ;
    v.data.assign(line.begin(), line.end());
    v.data.push_back(0);
    if (!current->FindValue(v.name)) current->values.push_back(std::move(v));
    ++count;
  }
  // As the settings program's save leaves the store.
  if (!folder.PutStoreHive(SerializeHive(root))) return 0;

  Node settings;
  settings::ApplyBaseSettingDefaults(settings);
  settings::LoadSettingsRecord(settings, kScreensaverTitle);
  Check(settings, 0);
  settings["GammaControl"].GetInt();
  settings::LanguageFromRegistryText(settings::ReadSettingsKeyText("Language", kScreensaverTitle));
  folder.Forget();
  return 0;
}
