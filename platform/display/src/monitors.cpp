// The monitor list: SDL video displays (EDID names from /sys/class/drm) or the
// virtual list of BQ_VIRTUAL_MONITORS.
//
// Sections: virtual list, EDID, SDL displays, cache and lookups.

#include "display/dpms.h"
#include "display/monitors.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/log.h"
#include "platform/window_host.h"

namespace platform::display {
namespace {

// A handle is this base plus the monitor index, so index 2 gives 0x00A10002;
// MonitorIndexFromHandle subtracts the base again.
constexpr uintptr_t kMonitorHandleBase = 0x00A10000;
constexpr const char* kMonitorClassGuid = "{4d36e96e-e325-11ce-bfc1-08002be10318}";

// Index 0 gives \\.\DISPLAY1, so the device number is the index plus one.
std::string DeviceNameFor(size_t index) { return "\\\\.\\DISPLAY" + std::to_string(index + 1); }

std::string DeviceIdFor(const std::string& hardwareId, size_t index) {
  char number[8];
  // The index is zero-padded to four digits, so index 3 ends the id in \0003.
  std::snprintf(number, sizeof(number), "%04u", static_cast<unsigned>(index));
  return "MONITOR\\" + hardwareId + "\\" + kMonitorClassGuid + "\\" + number;
}

// Order: width ascending, height ascending, then bits per pixel and refresh rate descending.
// Sorting must come first because std::unique drops only adjacent duplicates, for example the
// current mode that is also in the offered list.
void SortModes(std::vector<Mode>& modes) {
  std::sort(modes.begin(), modes.end(), [](const Mode& a, const Mode& b) {
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    if (a.bitsPerPixel != b.bitsPerPixel) return a.bitsPerPixel > b.bitsPerPixel;
    return a.refreshRate > b.refreshRate;
  });
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
}

// ---------------------------------------------------------------------------
// Virtual list
// ---------------------------------------------------------------------------

// Sizes a virtual monitor offers below its own size.
constexpr struct { uint32_t w, h; } kCommonSizes[] = {
    {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 768},
    {1280, 800},  {1280, 960},  {1280, 1024}, {1360, 768},  {1366, 768},  {1440, 900},
    {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440},
    {2560, 1600}, {3840, 2160},
};

// Reads digits from pos and advances it. It fails with no digits, or as soon as the value passes
// 100000, so a long digit run cannot overflow.
bool ParseUnsigned(const std::string& text, size_t& pos, uint32_t& out) {
  size_t start = pos;
  uint64_t value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > 100000) return false;
    ++pos;
  }
  if (pos == start) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// Results collect in a local list and are appended only at the end, so any failure leaves out
// untouched. Example: " 800x600@0, 1024x768" yields 800x600@60 and 1024x768@60.
bool ParseVirtualMonitorSpec(const std::string& spec, std::vector<Mode>& out) {
  std::vector<Mode> result;
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < spec.size() && std::isspace(static_cast<unsigned char>(spec[pos]))) ++pos;
  };
  skipBlanks();
  // An empty or blank-only spec is malformed.
  if (pos == spec.size()) return false;
  while (pos < spec.size()) {
    Mode m;
    skipBlanks();
    if (!ParseUnsigned(spec, pos, m.width)) return false;
    if (pos >= spec.size() || (spec[pos] != 'x' && spec[pos] != 'X')) return false;
    ++pos;
    if (!ParseUnsigned(spec, pos, m.height)) return false;
    m.refreshRate = 60;
    if (pos < spec.size() && spec[pos] == '@') {
      ++pos;
      uint32_t rate = 0;
      if (!ParseUnsigned(spec, pos, rate)) return false;
      if (rate != 0) m.refreshRate = rate;
    }
    // Each side must lie in 1..16384, checked after parsing so that 0x768 is rejected.
    if (m.width < 1 || m.height < 1 || m.width > 16384 || m.height > 16384) return false;
    result.push_back(m);
    skipBlanks();
    if (pos < spec.size()) {
      if (spec[pos] != ',') return false;
      ++pos;
      skipBlanks();
      // A trailing comma with nothing after it is rejected.
      if (pos == spec.size()) return false;
    }
  }
  out.insert(out.end(), result.begin(), result.end());
  return true;
}

std::vector<Monitor> BuildVirtualMonitors(const std::string& spec) {
  std::vector<Mode> sizes;
  // An empty spec is not logged; it falls through to the default below just like a malformed one.
  if (!spec.empty() && !ParseVirtualMonitorSpec(spec, sizes)) {
    platform::Log("display: BQ_VIRTUAL_MONITORS \"%s\" is not a list like \"1920x1080@60,1280x1024@75\"; "
                  "using one 1024x768 monitor",
                  spec.c_str());
  }
  if (sizes.empty()) sizes.push_back(Mode{1024, 768, 32, 60});

  std::vector<Monitor> list;
  LONG x = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Monitor m;
    const Mode& size = sizes[i];
    m.deviceName = DeviceNameFor(i);
    m.adapterString = "Virtual display adapter";
    m.monitorName = "Generic monitor";
    // Only the last digit of the index is used, so index 12 gets hardware id BQV0002.
    m.monitorDeviceId = DeviceIdFor("BQV000" + std::to_string(i % 10), i);
    // Monitors sit side by side along y = 0: for 1920x1080 and 1280x1024 the rects are
    // (0,0,1920,1080) and (1920,0,3200,1024).
    m.rect = RECT{x, 0, x + static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
    m.workArea = m.rect;
    m.primary = (i == 0);
    m.current = Mode{size.width, size.height, 32, size.refreshRate};
    for (const auto& c : kCommonSizes) {
      // A common size is offered only when it fits in both width and height, and at the monitor's
      // own refresh rate.
      if (c.w <= size.width && c.h <= size.height) m.modes.push_back(Mode{c.w, c.h, 32, size.refreshRate});
    }
    // The current mode is always offered; SortModes merges it when it is also one of the common
    // sizes.
    m.modes.push_back(m.current);
    SortModes(m.modes);
    m.handle = MonitorHandleFromIndex(i);
    list.push_back(std::move(m));
    x += static_cast<LONG>(size.width);
  }
  return list;
}

// ---------------------------------------------------------------------------
// EDID
// ---------------------------------------------------------------------------

namespace {

// Only the first 128 bytes are checked: the fixed eight-byte header, and a byte sum that is 0
// modulo 256.
bool EdidValid(const uint8_t* data, size_t size) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (!data || size < 128) return false;
  if (std::memcmp(data, kHeader, sizeof(kHeader)) != 0) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum == 0;
}

std::string ManufacturerCode(const uint8_t* data) {
  // Bytes 8 and 9 are read big-endian as three 5-bit letters where 1 is 'A', so fields 1, 2, 3
  // spell "ABC". A 0 or a value past 26 becomes '_'.
  unsigned v = (static_cast<unsigned>(data[8]) << 8) | data[9];
  char code[4] = {static_cast<char>('A' - 1 + ((v >> 10) & 31)), static_cast<char>('A' - 1 + ((v >> 5) & 31)),
                  static_cast<char>('A' - 1 + (v & 31)), 0};
  for (int i = 0; i < 3; ++i) {
    if (code[i] < 'A' || code[i] > 'Z') code[i] = '_';
  }
  return code;
}

// Bytes 10 and 11 are read little-endian: 0x34, 0x12 gives 0x1234.
unsigned ProductCode(const uint8_t* data) { return static_cast<unsigned>(data[10]) | (static_cast<unsigned>(data[11]) << 8); }

}  // namespace

std::string HardwareIdFromEdid(const uint8_t* data, size_t size) {
  if (!EdidValid(data, size)) return {};
  char id[16];
  // The result is the manufacturer code followed by the product code in four hex digits, for
  // example "ABC1234".
  std::snprintf(id, sizeof(id), "%s%04X", ManufacturerCode(data).c_str(), ProductCode(data));
  return id;
}

std::string MonitorNameFromEdid(const uint8_t* data, size_t size) {
  if (!EdidValid(data, size)) return {};
  // Four 18-byte descriptors from byte 54; a display descriptor starts with
  // three zero bytes and its tag; 0xFC is the product name, ended by a line
  // feed or padded with blanks.
  for (size_t d = 54; d + 18 <= 126; d += 18) {
    const uint8_t* p = data + d;
    // Descriptors start at 54, 72, 90 and 108. Any that is not a name descriptor is skipped.
    if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0xFC) continue;
    std::string name;
    // At most 13 name bytes are read (bytes 5 to 17), stopping at a line feed; an unprintable byte
    // becomes '?'.
    for (size_t i = 5; i < 18 && p[i] != 0x0A; ++i) {
      char c = static_cast<char>(p[i]);
      name.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name that is blank after trimming does not count, and the search moves on to the next
    // descriptor.
    if (!name.empty()) return name;
  }
  char fallback[32];
  // Used when no descriptor names the monitor, for example "ABC 1234".
  std::snprintf(fallback, sizeof(fallback), "%s %04X", ManufacturerCode(data).c_str(), ProductCode(data));
  return fallback;
}

namespace {

struct EdidInfo {
  std::string connector;  // "HDMI-A-1" (the "cardN-" prefix removed)
  std::string name;
  std::string hardwareId;
};

// Connected outputs with a readable EDID, in connector order.
std::vector<EdidInfo> ReadDrmEdids() {
  std::vector<EdidInfo> result;
  std::error_code ec;
  std::filesystem::path root("/sys/class/drm");
  // A missing /sys/class/drm gives an empty list, so every display falls back to its SDL name.
  if (!std::filesystem::is_directory(root, ec)) return result;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) entries.push_back(entry.path());
  // Sorting makes the connector order stable between reads.
  std::sort(entries.begin(), entries.end());
  for (const auto& dir : entries) {
    std::string base = dir.filename().string();
    size_t dash = base.find('-');
    // Only connector entries such as card0-HDMI-A-1 count; card0 itself has no dash and is
    // skipped.
    if (base.rfind("card", 0) != 0 || dash == std::string::npos) continue;
    std::ifstream status(dir / "status");
    std::string state;
    // An output counts only when its status file reads "connected".
    if (!(status >> state) || state != "connected") continue;
    std::ifstream file(dir / "edid", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() > 32768) bytes.resize(32768);
    std::string name = MonitorNameFromEdid(bytes.data(), bytes.size());
    // An empty name means the block is not a valid EDID, and the output is left out.
    if (name.empty()) continue;
    result.push_back(EdidInfo{base.substr(dash + 1), name, HardwareIdFromEdid(bytes.data(), bytes.size())});
  }
  return result;
}

// Also uppercases the text: HDMI-A-1 becomes HDMIA1.
std::string StripDashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Finds the EDID of an SDL display: by monitor name, by output name (X11
// "HDMI-1" against DRM "HDMI-A-1"), or the only one there is.
const EdidInfo* MatchEdid(const std::vector<EdidInfo>& edids, const std::string& sdlName, int displayCount) {
  for (const auto& e : edids) {
    if (e.name == sdlName) return &e;
  }
  std::string wanted = StripDashes(sdlName);
  for (const auto& e : edids) {
    std::string c = StripDashes(e.connector);
    std::string withoutA = c;
    // The first 'A' that has a digit after it is dropped, so DRM HDMIA1 becomes HDMI1 and matches
    // the X11 name HDMI-1, which strips to HDMI1.
    size_t a = withoutA.find("A");
    if (a != std::string::npos && a + 1 < withoutA.size() && std::isdigit(static_cast<unsigned char>(withoutA[a + 1])))
      withoutA.erase(a, 1);
    if (c == wanted || withoutA == wanted) return &e;
  }
  // Only as a last resort, and only when there is exactly one EDID and exactly one display.
  if (edids.size() == 1 && displayCount == 1) return &edids[0];
  return nullptr;
}

// ---------------------------------------------------------------------------
// SDL displays
// ---------------------------------------------------------------------------

uint32_t BitsOf(uint32_t sdlFormat) {
  uint32_t bits = SDL_BITSPERPIXEL(sdlFormat);
  // 24 bits or more, and an unknown 0, both read as 32; 16 stays 16.
  return bits >= 24 ? 32 : (bits == 0 ? 32 : bits);
}

Mode ModeOf(const SDL_DisplayMode& m) {
  // Negative sizes clamp to 0, and a refresh rate of 0 or less reads as 60, which keeps Mode's
  // rule that the rate is never 0.
  return Mode{static_cast<uint32_t>(std::max(m.w, 0)), static_cast<uint32_t>(std::max(m.h, 0)), BitsOf(m.format),
              m.refresh_rate > 0 ? static_cast<uint32_t>(m.refresh_rate) : 60u};
}

std::vector<Monitor> ReadSdlMonitors() {
  std::vector<Monitor> list;
  // The video lock is held across every SDL call in this read.
  std::lock_guard<std::recursive_mutex> lock(platform::VideoMutex());
  int count = SDL_GetNumVideoDisplays();
  if (count < 1) {
    platform::LogOnce("display-sdl-none", "display: SDL reports no displays (%s)", SDL_GetError());
    return list;
  }
  std::vector<EdidInfo> edids = ReadDrmEdids();
  const char* driver = SDL_GetCurrentVideoDriver();
  // At most 16 monitors are read. A display that cannot be read is skipped, so a monitor's index
  // may differ from its SDL index i, which sdlDisplayIndex keeps.
  for (int i = 0; i < count && list.size() < 16; ++i) {
    SDL_Rect bounds{};
    SDL_DisplayMode current{};
    if (SDL_GetDisplayBounds(i, &bounds) != 0 || SDL_GetCurrentDisplayMode(i, &current) != 0) {
      platform::Log("display: display %d cannot be read: %s", i, SDL_GetError());
      continue;
    }
    size_t index = list.size();
    Monitor m;
    m.deviceName = DeviceNameFor(index);
    m.adapterString = std::string("Display adapter (") + (driver ? driver : "unknown") + ")";
    const char* sdlName = SDL_GetDisplayName(i);
    std::string name = sdlName ? sdlName : "";
    const EdidInfo* edid = MatchEdid(edids, name, count);
    // The name comes from the EDID name if one matched, else SDL's name, else "Generic monitor".
    m.monitorName = edid ? edid->name : (name.empty() ? "Generic monitor" : name);
    m.monitorDeviceId = DeviceIdFor(edid && !edid->hardwareId.empty() ? edid->hardwareId : "Default_Monitor", index);
    m.rect = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    SDL_Rect usable{};
    // The usable bounds are used when SDL gives them; otherwise the work area is the full rect.
    m.workArea = SDL_GetDisplayUsableBounds(i, &usable) == 0
                     ? RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}
                     : m.rect;
    m.current = ModeOf(current);
    // The size comes from the display bounds, not from the mode SDL reports, so rect and current
    // always agree.
    m.current.width = static_cast<uint32_t>(bounds.w);
    m.current.height = static_cast<uint32_t>(bounds.h);
    int modeCount = SDL_GetNumDisplayModes(i);
    for (int j = 0; j < modeCount; ++j) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(i, j, &mode) == 0 && mode.w > 0 && mode.h > 0) m.modes.push_back(ModeOf(mode));
    }
    m.modes.push_back(m.current);
    SortModes(m.modes);
    m.handle = MonitorHandleFromIndex(index);
    m.sdlDisplayIndex = i;
    list.push_back(std::move(m));
  }
  // The platform's primary monitor sits at the origin of the virtual desktop.
  auto primary = std::find_if(list.begin(), list.end(), [](const Monitor& m) { return m.rect.left == 0 && m.rect.top == 0; });
  // When no display sits at the origin, the first one read becomes primary; an empty list marks
  // none.
  if (primary == list.end()) primary = list.begin();
  if (primary != list.end()) primary->primary = true;
  return list;
}

// ---------------------------------------------------------------------------
// Cache and lookups
// ---------------------------------------------------------------------------

// Lock order: the video lock (platform::VideoMutex) before the cache's lock.
// A re-read of the list makes SDL video calls, so it takes the video lock
// first and then the cache's; code that holds the video lock (a window going
// full screen) may ask for the list. A look at a current list takes the
// cache's lock alone.
struct Cache {
  std::mutex mutex;  // after platform::VideoMutex(), never before it
  bool valid = false;
  // DisplayConfigSerial as it was at the last read; a different value forces a re-read.
  uint32_t serial = 0;
  // True only when the list came from SDL displays, not from a virtual list.
  bool real = false;
  std::vector<Monitor> monitors;
};

Cache& TheCache() {
  // Allocated on the heap and never deleted, so lookups stay valid during static destruction.
  static Cache* cache = new Cache();
  return *cache;
}

std::vector<Monitor> ReadMonitors(bool& real) {
  real = false;
  const char* spec = std::getenv("BQ_VIRTUAL_MONITORS");
  // Precedence with video: a non-empty BQ_VIRTUAL_MONITORS wins, then the SDL list if it is
  // non-empty. Without video, or with no SDL displays, the virtual list is built.
  if (platform::VideoAvailable()) {
    // A virtual list on a real display: the monitors are laid out on its
    // screen (tests give one X screen several monitors this way).
    if (spec && *spec) {
      platform::LogOnce("display-virtual-on-screen",
                        "display: monitors from BQ_VIRTUAL_MONITORS \"%s\", laid out on the display's screen", spec);
      return BuildVirtualMonitors(spec);
    }
    std::vector<Monitor> list = ReadSdlMonitors();
    if (!list.empty()) {
      real = true;
      return list;
    }
  }
  return BuildVirtualMonitors(spec ? spec : "");
}

template <typename F>
auto WithMonitors(F&& f) {
  // Runs on every call; the call_once inside installs the DPMS source only the first time.
  InstallDpmsMonitorPower();
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Fast path under the cache's lock alone. f runs with that lock held, so f must not call any
    // function here that takes it again.
    if (cache.valid && cache.serial == platform::DisplayConfigSerial()) return f(cache.monitors);
  }
  // Slow path: the video lock first, then the cache's lock, and the serial is checked again
  // because another thread may have refreshed the list between the two blocks.
  std::lock_guard<std::recursive_mutex> video(platform::VideoMutex());
  std::lock_guard<std::mutex> lock(cache.mutex);
  uint32_t serial = platform::DisplayConfigSerial();
  if (!cache.valid || cache.serial != serial) {
    cache.monitors = ReadMonitors(cache.real);
    cache.serial = serial;
    cache.valid = true;
    for (const Monitor& m : cache.monitors) {
      // Hands the primary monitor's rect to the window layer on each re-read.
      if (m.primary) platform::SetPrimaryScreenRect(m.rect);
    }
  }
  return f(cache.monitors);
}

long long DistanceSquared(const RECT& r, POINT pt) {
  // The distance is measured to the nearest pixel inside, since right and bottom are exclusive.
  // For point (2000,500) and rect (0,0,1920,1080): dx = 2000 - 1919 = 81, dy = 0, giving 6561.
  long long dx = pt.x < r.left ? r.left - pt.x : (pt.x >= r.right ? pt.x - (r.right - 1) : 0);
  long long dy = pt.y < r.top ? r.top - pt.y : (pt.y >= r.bottom ? pt.y - (r.bottom - 1) : 0);
  return dx * dx + dy * dy;
}

// The first monitor with the smallest distance wins ties; an empty list gives -1.
int Nearest(const std::vector<Monitor>& list, POINT pt) {
  int best = -1;
  long long bestDistance = LLONG_MAX;
  for (size_t i = 0; i < list.size(); ++i) {
    long long d = DistanceSquared(list[i].rect, pt);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

std::vector<Monitor> GetMonitors() {
  // The caller gets a copy, so later re-reads do not change it.
  return WithMonitors([](const std::vector<Monitor>& list) { return list; });
}

size_t GetMonitorCount() {
  return WithMonitors([](const std::vector<Monitor>& list) { return list.size(); });
}

bool GetMonitor(size_t index, Monitor& out) {
  return WithMonitors([&](const std::vector<Monitor>& list) {
    if (index >= list.size()) return false;
    out = list[index];
    return true;
  });
}

int MonitorIndexFromHandle(HMONITOR hMonitor) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hMonitor);
  // Values below the base, and indices past the current count, give -1.
  if (v < kMonitorHandleBase) return -1;
  size_t index = v - kMonitorHandleBase;
  return index < GetMonitorCount() ? static_cast<int>(index) : -1;
}

HMONITOR MonitorHandleFromIndex(size_t index) {
  // There is no range check, so the handle is valid only while the index exists.
  return reinterpret_cast<HMONITOR>(kMonitorHandleBase + index);
}

int MonitorIndexFromPoint(POINT pt, bool nearest) {
  return WithMonitors([&](const std::vector<Monitor>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      const RECT& r = list[i].rect;
      // The rect is half-open: x == right belongs to the next monitor to the right.
      if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return static_cast<int>(i);
    }
    return nearest ? Nearest(list, pt) : -1;
  });
}

int MonitorIndexFromRect(const RECT& rc, bool nearest) {
  return WithMonitors([&](const std::vector<Monitor>& list) {
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const RECT& r = list[i].rect;
      long long w = static_cast<long long>(std::min(r.right, rc.right)) - std::max(r.left, rc.left);
      long long h = static_cast<long long>(std::min(r.bottom, rc.bottom)) - std::max(r.top, rc.top);
      // A strict comparison, so among equal overlaps the lower index wins; overlaps with no area
      // are ignored.
      if (w > 0 && h > 0 && w * h > bestArea) {
        bestArea = w * h;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0 || !nearest) return best;
    // With no overlap, the nearest monitor to the rectangle's centre is chosen; the sums are done
    // in 64 bits to avoid overflow.
    POINT centre{static_cast<LONG>((static_cast<long long>(rc.left) + rc.right) / 2),
                 static_cast<LONG>((static_cast<long long>(rc.top) + rc.bottom) / 2)};
    return Nearest(list, centre);
  });
}

bool UsesRealDisplays() {
  return WithMonitors([](const std::vector<Monitor>&) { return TheCache().real; });
}

void InvalidateMonitorCache() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Only the valid flag is cleared, so the next lookup re-reads the list even when the serial has
  // not changed.
  cache.valid = false;
}

}  // namespace platform::display
