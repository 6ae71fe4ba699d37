// The settings tree: values, paths, and the registry form.
//
//   1. values
//   2. the tree and its paths
//   3. the text of one registry value
//   4. saving and loading
#include "Node.h"

#include "Log.h"
#include "SystemInfo.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// 1. Values
// ---------------------------------------------------------------------------

Node::Value::Value(Node* node) : m_pNode(node), m_nType(node ? TypeNode : TypeUnset) {}

// Copies the subtree deeply through make_unique<Node>, so the copy and the original never share a
// child node; Node's defaulted copy constructor copies each entry's Value the same way, down the
// whole tree.
Node::Value::Value(const Value& other)
    : m_pNode(other.m_pNode ? std::make_unique<Node>(*other.m_pNode) : nullptr),
      m_fFloat(other.m_fFloat),
      m_nInt(other.m_nInt),
      m_strText(other.m_strText),
      m_nType(other.m_nType) {}

// A moved-from value is left unset: its tree, if any, went with the move.
Node::Value::Value(Value&& other) noexcept
    : m_pNode(std::move(other.m_pNode)),
      m_fFloat(other.m_fFloat),
      m_nInt(other.m_nInt),
      m_strText(std::move(other.m_strText)),
      m_nType(other.m_nType) {
  // The moved-from value reads as unset, so a later GetType check treats it as empty rather than
  // as a node whose pointer has already been taken.
  other.m_nType = TypeUnset;
}

Node::Value& Node::Value::operator=(const Value& other) {
  // Builds a full deep copy first and then move-assigns it, so a copy that throws partway leaves
  // *this as it was.
  if (this != &other) *this = Value(other);
  return *this;
}

// Replacing m_pNode releases the subtree *this held before; the source is then marked unset, as in
// the move constructor.
Node::Value& Node::Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    m_pNode = std::move(other.m_pNode);
    m_fFloat = other.m_fFloat;
    m_nInt = other.m_nInt;
    m_strText = std::move(other.m_strText);
    m_nType = other.m_nType;
    other.m_nType = TypeUnset;
  }
  return *this;
}

Node::Value::~Value() = default;

// ---------------------------------------------------------------------------
// 2. The tree and its paths
// ---------------------------------------------------------------------------

namespace {

// Splits at the first "/": head and tail (empty without a "/").
void SplitPath(const std::string& path, std::string& head, std::string& tail) {
  // For "a/b/c" the head is "a" and the tail "b/c"; for "a" and for "a/" the tail is empty, so a
  // trailing slash names the entry itself.
  const size_t slash = path.find('/');
  if (slash == std::string::npos) {
    head = path;
    tail.clear();
  } else {
    head = path.substr(0, slash);
    tail = path.substr(slash + 1);
  }
}

}  // namespace

// When m_bUse64BitView is true, the registry calls add KEY_WOW64_64KEY to their access.
Node::Node() : m_bUse64BitView(IsWow64()) {}
Node::Node(const Node& other) = default;
Node& Node::operator=(const Node& other) = default;
Node::~Node() = default;

// Walks the path one head at a time, creating missing nodes along the way. On an empty tree, "a/b"
// creates node a and then an unset entry b inside it. A missing last part is inserted, so a lookup
// alone grows the tree.
Node::Value& Node::operator[](const std::string& path) {
  std::string head, tail;
  SplitPath(path, head, tail);
  auto it = m_Entries.find(head);
  if (it == m_Entries.end()) {
    if (tail.empty()) return m_Entries[head];
    auto* child = new Node();
    Value& slot = m_Entries.emplace(head, Value(child)).first->second;
    return (*slot.GetNode())[tail];
  }
  if (tail.empty()) return it->second;
  Node* child = it->second.GetNode();
  // The head exists but holds a plain value, so the rest of the path cannot go through it: for
  // example "a/b" when a holds an int.
  if (!child) throw KeyNotFound();
  return (*child)[tail];
}

// The lookup of path inserts an unset entry when it is missing, so the tree grows even when the
// fallback is the one returned; either lookup may throw KeyNotFound.
Node::Value& Node::GetWithFallback(const std::string& path, const std::string& fallbackPath) {
  Value& value = (*this)[path];
  if (value.GetType() != Value::TypeUnset) return value;
  return (*this)[fallbackPath];
}

// A read-only walk that inserts nothing: false for a missing part, for a path through a plain
// value, or for a type mismatch.
bool Node::HasValueOfType(const std::string& path, int32_t type) const {
  std::string head, tail;
  SplitPath(path, head, tail);
  auto it = m_Entries.find(head);
  if (it == m_Entries.end()) return false;
  if (tail.empty()) return it->second.GetType() == type;
  const Node* child = it->second.GetNode();
  return child && child->HasValueOfType(tail, type);
}

// ---------------------------------------------------------------------------
// 3. The text of one registry value
// ---------------------------------------------------------------------------

namespace {

// The cast matters because isspace on a negative char value is undefined.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The number of a float text as "%f" reads it (leading blanks, a sign, the
// longest number prefix), with '.' as the decimal point in every locale.
bool ParseFloatPrefix(const char* text, float& out) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'.
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
    // A second sign, as in "--1" or "+-1", means no number.
    if (*text == '+' || *text == '-') return false;
  }
  double value = 0.0;
  const char* end = text + std::strlen(text);
  // The general format reads fixed and scientific forms but not hexadecimal, and it stops at the
  // first character that does not fit, so "-2.5abc" gives -2.5.
  auto result = std::from_chars(text, end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return false;
  // Out of range: from_chars leaves value alone; "%f" gives infinity or 0.
  if (result.ec == std::errc::result_out_of_range) {
    // Decides whether the out-of-range text was too small or too large by the sign of its
    // exponent: "1e-400" becomes 0 and "1e400" becomes infinity.
    const bool tiny = [&] {
      for (const char* p = text; p < result.ptr; ++p)
        if (*p == 'e' || *p == 'E') return p[1] == '-';
      return false;
    }();
    value = tiny ? 0.0 : HUGE_VAL;
  }
  out = static_cast<float>(negative ? -value : value);
  return true;
}

// The number of an integer text as "%i" reads it: decimal, hexadecimal
// after "0x", octal after a leading "0"; clamped to 32 bits.
bool ParseIntPrefix(const char* text, int32_t& out) {
  while (IsBlank(*text)) ++text;
  char* end = nullptr;
  errno = 0;
  // Base 0 picks the base from the prefix: "0x10" is 16 and "010" is 8. strtoll saturates on
  // overflow, and the clamp then maps "3000000000" to INT32_MAX.
  const long long value = std::strtoll(text, &end, 0);
  // No digits were read, as with "abc" or an empty body.
  if (end == text) return false;
  out = static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
  return true;
}

}  // namespace

// Reads the registry text "<digit>: <value>". For example, "2: 42\tnote" becomes the int 42. A
// digit that matches neither the float code nor the int code gives a string.
bool ParseSettingText(const std::string& data, Node::Value& value) {
  // The data up to its first zero byte, whether or not it carries one.
  const std::string text(data.c_str());
  // At least the digit, the colon and one space are needed, so "2:5", "2: " cut short to "2:" and
  // "4: x" are refused.
  if (text.size() < 3 || text[1] != ':' || text[2] != ' ' || text[0] < '1' || text[0] > '3') return false;
  const int type = text[0] - '0';
  // "%u: %[^\t]": blanks after the colon are skipped, the value ends at the
  // first tab.
  size_t begin = 2;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  // The body starts after all blanks following the colon and stops at the first tab: "3:   hi\tx"
  // gives "hi", so leading blanks of a string are lost.
  const size_t tab = text.find('\t', begin);
  const std::string body = text.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin);
  switch (type) {
    case Node::Value::TypeFloat: {
      float f = 0.0f;
      if (!ParseFloatPrefix(body.c_str(), f)) return false;
      value = Node::Value(f);
      return true;
    }
    case Node::Value::TypeInt: {
      int32_t i = 0;
      if (!ParseIntPrefix(body.c_str(), i)) return false;
      value = Node::Value(i);
      return true;
    }
    default:
      value = Node::Value(body);
      return true;
  }
}

std::string FormatSettingText(const Node::Value& value) {
  switch (value.GetType()) {
    case Node::Value::TypeFloat: {
      // "%f" of the float widened to double, independent of the locale.
      char buffer[400];
      // The float 0.5f is written as "1: 0.500000", the same for every locale.
      auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value.GetFloat()),
                                  std::chars_format::fixed, 6);
      // to_chars writes no terminating zero, so result.ptr marks where the number ends.
      return "1: " + std::string(buffer, result.ptr);
    }
    case Node::Value::TypeInt:
      return "2: " + std::to_string(value.GetInt());
    case Node::Value::TypeString:
      return "3: " + value.GetString();
    default:
      return std::string();
  }
}

// ---------------------------------------------------------------------------
// 4. Saving and loading
// ---------------------------------------------------------------------------

namespace {

// Names and data of one value are read into buffers of this size; a longer
// value is skipped.
constexpr DWORD kMaxNameChars = 2048;  // 2,047 characters and the zero
constexpr DWORD kMaxDataBytes = 2048;

// Closes the key on every return path of the load and save functions, including the early returns
// inside their loops.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : m_hKey(key) {}
  ~KeyCloser() { RegCloseKey(m_hKey); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY m_hKey;
};

}  // namespace

// Creates or opens subKey, saves child nodes as subkeys and leaf values as REG_SZ typed text. It
// stops at the first failure, leaving what was already written, and deletes no registry value that
// is missing from the tree.
bool Node::SaveToRegistry(HKEY root, const std::string& subKey) const {
  HKEY key = nullptr;
  // RegCreateKeyExA takes its class as a non-const LPSTR, hence a writable empty array.
  char noClass[] = "";
  const REGSAM view = m_bUse64BitView ? KEY_WOW64_64KEY : 0;
  // A failure leaves its code as the thread's last error, for the caller's
  // report.
  const LONG created = RegCreateKeyExA(root, subKey.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE | KEY_CREATE_SUB_KEY | view, nullptr, &key, nullptr);
  if (created != ERROR_SUCCESS) {
    // Registry functions return their error code instead of setting it, so it is copied into the
    // last error.
    SetLastError(static_cast<DWORD>(created));
    return false;
  }
  KeyCloser closer(key);
  for (const auto& [name, value] : m_Entries) {
    switch (value.GetType()) {
      case Value::TypeNode:
        // A child's failure ends the whole save, with that child's error left as the last error.
        if (!value.GetNode()->SaveToRegistry(key, name)) return false;
        break;
      case Value::TypeString:
        // An empty text is not written, so earlier registry data under that name survives.
        if (value.GetString().empty()) break;  // an empty text leaves the stored value alone
        [[fallthrough]];
      case Value::TypeFloat:
      case Value::TypeInt: {
        const std::string text = FormatSettingText(value);
        // Written up to a zero byte inside the text, with the terminating zero.
        const size_t length = std::strlen(text.c_str());
        // The REG_SZ size counts the terminating zero byte.
        const LONG set = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>(length + 1));
        if (set != ERROR_SUCCESS) {
          SetLastError(static_cast<DWORD>(set));
          return false;
        }
        break;
      }
      default:
        break;
    }
  }
  RegFlushKey(key);
  return true;
}

// Merges the registry key into the tree, subkeys first and then values; entries absent from the
// registry stay. It is false only when a key cannot be opened or queried; bad values are logged
// and skipped.
bool Node::LoadFromRegistry(HKEY root, const std::string& subKey) {
  HKEY key = nullptr;
  const REGSAM view = m_bUse64BitView ? KEY_WOW64_64KEY : 0;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  KeyCloser closer(key);
  DWORD valueCount = 0;
  // The value count is taken once and bounds the value loop below.
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;

  std::vector<char> name(kMaxNameChars);
  // Any result other than success ends the subkey walk, including errors as well as the end of the
  // list.
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kMaxNameChars;
    if (RegEnumKeyExA(key, index, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string childName(name.data(), nameChars);
    // An existing node is loaded into and kept; a plain value with the subkey's name is replaced
    // by an empty node.
    if (!HasValueOfType(childName, Value::TypeNode)) m_Entries[childName] = Value(new Node());
    if (!m_Entries[childName].GetNode()->LoadFromRegistry(key, childName)) return false;
  }

  std::vector<BYTE> data(kMaxDataBytes + 1);
  for (DWORD index = 0; index < valueCount; ++index) {
    DWORD nameChars = kMaxNameChars;
    DWORD dataBytes = kMaxDataBytes;
    DWORD type = 0;
    // On return nameChars holds the name length without its zero, and dataBytes the stored byte
    // count, which may include a terminating zero.
    const LSTATUS status = RegEnumValueA(key, index, name.data(), &nameChars, nullptr, &type, data.data(), &dataBytes);
    if (status != ERROR_SUCCESS) {
      // ERROR_MORE_DATA means the name or the data did not fit its buffer; other failures are
      // skipped without a log line.
      if (status == ERROR_MORE_DATA)
        LogMessage(GetProgramLog(), "Settings: value %u of \"%s\" is too long, skipped\n", static_cast<unsigned>(index),
                   subKey.c_str());
      continue;
    }
    const std::string valueName(name.data(), nameChars);
    // A trailing zero byte in the data is harmless, because ParseSettingText stops at the first
    // zero.
    const std::string text(reinterpret_cast<const char*>(data.data()), dataBytes);
    Value parsed;
    if (!ParseSettingText(text, parsed)) {
      LogMessage(GetProgramLog(), "Settings: \"%s\" in \"%s\" is not a typed setting, skipped\n", valueName.c_str(),
                 subKey.c_str());
      continue;
    }
    // A value name containing "/" is taken as a path, so "x/y" creates node x unless x holds a
    // plain value.
    try {
      (*this)[valueName] = std::move(parsed);
    } catch (const KeyNotFound&) {
      LogMessage(GetProgramLog(), "Settings: \"%s\" in \"%s\" runs through a plain value, skipped\n", valueName.c_str(),
                 subKey.c_str());
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// 5. The text form
// ---------------------------------------------------------------------------

namespace {

// Flattens the tree into three lines per leaf: the path joined with '/', the type digit and the
// value text. Nodes with no leaves write nothing.
void WriteTextValues(const Node& node, const std::string& prefix, std::string& out) {
  for (const auto& [name, value] : node.GetEntries()) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    switch (value.GetType()) {
      case Node::Value::TypeNode:
        WriteTextValues(*value.GetNode(), path, out);
        break;
      case Node::Value::TypeFloat: {
        // A stream's default: six significant digits, shortest form.
        char number[64];
        // Gives six significant digits: 0.1f becomes "0.1", but 1234567.0f becomes "1.23457e+06",
        // so precision beyond six digits is lost.
        const auto result = std::to_chars(number, number + sizeof number, static_cast<double>(value.GetFloat()),
                                          std::chars_format::general, 6);
        out += path + "\n1\n" + std::string(number, result.ptr) + "\n";
        break;
      }
      case Node::Value::TypeInt:
        out += path + "\n2\n" + std::to_string(value.GetInt()) + "\n";
        break;
      case Node::Value::TypeString:
        out += path + "\n3\n" + value.GetString() + "\n";
        break;
      default:
        break;
    }
  }
}

}  // namespace

// The whole text is built first; "wb" truncates the file. The result is false when the open, the
// write or the close fails, and the file is closed even after a short write.
bool Node::SaveToTextFile(const std::string& fileName) const {
  std::string text;
  WriteTextValues(*this, std::string(), text);
  FILE* file = platform::OpenFile(fileName.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// Reads path, type and value line triples and merges them into the tree. It is true once the file
// opens, whatever entries were skipped.
bool Node::LoadFromTextFile(const std::string& fileName) {
  FILE* file = platform::OpenFile(fileName.c_str(), "rb");
  if (!file) return false;
  // Lines of at most 199 characters; a longer one is cut there and its rest
  // read as the next line.
  auto readLine = [file](std::string& line) {
    char buffer[200];
    if (!std::fgets(buffer, sizeof buffer, file)) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
  };
  std::string path, type, text;
  // Reading stops at the end of the file, and an incomplete last group is dropped.
  while (readLine(path) && readLine(type) && readLine(text)) {
    Value value;
    if (type == "1") {
      float f = 0;
      // A failed parse leaves the value unset, and the check below skips it.
      if (!ParseFloatPrefix(text.c_str(), f)) value = Value();
      else value = Value(f);
    } else if (type == "2") {
      int32_t i = 0;
      if (ParseIntPrefix(text.c_str(), i)) value = Value(i);
    } else if (type == "3") {
      value = Value(text);
    }
    // An unknown type line or a failed integer parse also leaves the value unset here.
    if (value.GetType() == Value::TypeUnset || path.empty()) {
      LogMessage(GetProgramLog(), "Settings file %s: \"%s\" is not a value, skipped\n", fileName.c_str(), path.c_str());
      continue;
    }
    // As with registry values, a '/' in the path creates the intermediate nodes it names.
    try {
      (*this)[path] = std::move(value);
    } catch (const KeyNotFound&) {
      LogMessage(GetProgramLog(), "Settings file %s: \"%s\" runs through a plain value, skipped\n", fileName.c_str(),
                 path.c_str());
    }
  }
  std::fclose(file);
  return true;
}
