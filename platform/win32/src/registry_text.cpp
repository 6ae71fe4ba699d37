// The text form of a registry hive: a tree written as text, and text read
// back into a tree.
//
// Sections: hex digits, writer, reader.
//
// Text form of one hive (a person can read and, with care, edit it):
//
//   ; bq-registry 1                      first line, names the format
//   ; any line starting with ';' is a comment, blank lines are ignored
//   [Software\Torvelline]                a key: its path from the root
//   "Language"=sz:"de"                   a value: quoted name, type, data
//   @=sz:"default"                       the key's default (unnamed) value
//
// Key names in a path are joined by '\'; inside a name '%', '[', ']', '\'
// and bytes that are not printable UTF-8 are written %HH. Quoted texts use
// \\ \" \n \r \t and \xHH (control bytes and bytes that are not UTF-8).
// Data forms, each round-tripping the exact bytes:
//   sz:"text"  expand_sz:"text"     the text and one terminating zero
//   multi_sz:"a","b"                each text with its zero, then a zero
//   dword:0000000a  qword:...       4 / 8 bytes, little endian, as hex
//   hex:01,ff                       REG_BINARY bytes
//   hex(N):01,ff                    bytes of any type N (decimal), used
//                                   whenever the data does not fit the
//                                   forms above (e.g. a text without its zero)
// Every key has a section, parents before children, sub-keys and values in
// creation order, so the order of enumeration survives a round trip.

#include "registry_store.h"

#include "win32/registry.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::registry {

// ---------------------------------------------------------------------------
// Hex digits
// ---------------------------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// ---------------------------------------------------------------------------
// Text form: writer
// ---------------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 multi-byte sequence at p (2 to 4), or 0.
size_t Utf8Sequence(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

// Appends bytes, keeping printable ASCII and valid UTF-8 as they are and
// writing everything else through escape(byte).
template <typename Escape>
void AppendReadable(std::string& out, std::string_view s, Escape escape) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = Utf8Sequence(p + i, n - i);
      if (len) {
        out.append(s.data() + i, len);
        i += len;
        continue;
      }
    }
    escape(out, c);
    ++i;
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  AppendReadable(out, s, [](std::string& o, unsigned char c) {
    switch (c) {
      case '\\': o += "\\\\"; return;
      case '"': o += "\\\""; return;
      case '\n': o += "\\n"; return;
      case '\r': o += "\\r"; return;
      case '\t': o += "\\t"; return;
      default: break;
    }
    if (c < 0x20 || c >= 0x7F) {
      o += "\\x";
      AppendHexByte(o, c);
    } else {
      o.push_back(static_cast<char>(c));
    }
  });
  out.push_back('"');
}

void AppendKeyName(std::string& out, std::string_view s) {
  AppendReadable(out, s, [](std::string& o, unsigned char c) {
    if (c < 0x20 || c >= 0x7F || c == '%' || c == '[' || c == ']' || c == '\\') {
      o.push_back('%');
      AppendHexByte(o, c);
    } else {
      o.push_back(static_cast<char>(c));
    }
  });
}

std::string_view AsText(const std::vector<BYTE>& d) {
  return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

// A text with exactly one zero, at its end.
bool IsPlainText(const std::vector<BYTE>& d) {
  if (d.empty() || d.back() != 0) return false;
  return std::memchr(d.data(), 0, d.size() - 1) == nullptr;
}

// Texts each ending in a zero, none empty, then one more zero.
bool IsMultiText(const std::vector<BYTE>& d, std::vector<std::string_view>* parts) {
  if (d.empty() || d.back() != 0) return false;
  std::string_view all = AsText(d);
  all.remove_suffix(1);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    if (end == std::string_view::npos || end == pos) return false;
    if (parts) parts->push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

void AppendHexBytes(std::string& out, const std::vector<BYTE>& d) {
  for (size_t i = 0; i < d.size(); ++i) {
    if (i) out.push_back(',');
    AppendHexByte(out, d[i]);
  }
}

void AppendLittleEndian(std::string& out, const std::vector<BYTE>& d) {
  for (size_t i = d.size(); i-- > 0;) AppendHexByte(out, d[i]);
}

void AppendValue(std::string& out, const Value& v) {
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out.push_back('=');
  const auto& d = v.data;
  std::vector<std::string_view> parts;
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsPlainText(d)) {
    out += v.type == REG_SZ ? "sz:" : "expand_sz:";
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1));
  } else if (v.type == REG_MULTI_SZ && IsMultiText(d, &parts)) {
    out += "multi_sz:";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out.push_back(',');
      AppendQuoted(out, parts[i]);
    }
  } else if (v.type == REG_DWORD && d.size() == 4) {
    out += "dword:";
    AppendLittleEndian(out, d);
  } else if (v.type == REG_QWORD && d.size() == 8) {
    out += "qword:";
    AppendLittleEndian(out, d);
  } else if (v.type == REG_BINARY) {
    out += "hex:";
    AppendHexBytes(out, d);
  } else {
    out += "hex(" + std::to_string(v.type) + "):";
    AppendHexBytes(out, d);
  }
  out.push_back('\n');
}

}  // namespace

std::string SerializeHive(const Key& root) {
  std::string out(kHiveFirstLine);
  out += "\n; Registry hive: one [section] per key, its values below it (name=type:data).\n";
  if (!root.values.empty()) {
    out += "\n[]\n";
    for (const auto& v : root.values) AppendValue(out, v);
  }
  // Depth first in creation order, with an explicit stack of the keys whose
  // sub-keys are still to be written.
  struct Frame {
    const Key* key;
    size_t length;  // of the key's path in `path`
    size_t next;
  };
  std::string path;
  std::vector<Frame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const Key& sub = *top.key->subkeys[top.next++];
    path.resize(top.length);
    if (stack.size() > 1) path.push_back('\\');
    AppendKeyName(path, sub.name);
    out += "\n[";
    out += path;
    out += "]\n";
    for (const auto& v : sub.values) AppendValue(out, v);
    stack.push_back({&sub, path.size(), 0});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text form: reader
// ---------------------------------------------------------------------------

namespace {

bool ReadHexByte(std::string_view s, size_t at, unsigned char* out) {
  if (at + 2 > s.size()) return false;
  int hi = HexDigit(s[at]), lo = HexDigit(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<unsigned char>(hi * 16 + lo);
  return true;
}

// Reads a quoted text at s[*pos] (which must be '"'); advances past it.
bool ReadQuoted(std::string_view s, size_t* pos, std::string* out) {
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      // A run of plain characters at once: a play list's value holds
      // megabytes of them.
      size_t end = s.find_first_of("\"\\", i);
      if (end == std::string_view::npos) end = s.size();
      out->append(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'x': {
        unsigned char b;
        if (!ReadHexByte(s, i, &b)) return false;
        out->push_back(static_cast<char>(b));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool ReadHexList(std::string_view s, std::vector<BYTE>* out) {
  out->clear();
  if (s.empty()) return true;
  size_t i = 0;
  while (true) {
    unsigned char b;
    if (!ReadHexByte(s, i, &b)) return false;
    out->push_back(b);
    i += 2;
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

bool ReadLittleEndian(std::string_view s, size_t bytes, std::vector<BYTE>* out) {
  if (s.size() != bytes * 2) return false;
  out->assign(bytes, 0);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char b;
    if (!ReadHexByte(s, i * 2, &b)) return false;
    (*out)[bytes - 1 - i] = b;
  }
  return true;
}

bool ReadKeyPath(std::string_view s, std::vector<std::string>* parts) {
  parts->clear();
  if (s.empty()) return true;
  std::string cur;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\') {
      // A name the calls could not address: empty, or holding a separator
      // of their paths or a zero byte (such a key would open its own parent
      // again).
      if (cur.empty() || cur.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos) return false;
      parts->push_back(cur);
      cur.clear();
      continue;
    }
    if (s[i] == '%') {
      unsigned char b;
      if (!ReadHexByte(s, i + 1, &b)) return false;
      cur.push_back(static_cast<char>(b));
      i += 2;
      continue;
    }
    cur.push_back(s[i]);
  }
  return true;
}

bool ReadValue(std::string_view line, Value* v) {
  size_t pos = 0;
  if (line.empty()) return false;
  if (line[0] == '@') {
    v->name.clear();
    pos = 1;
  } else if (!ReadQuoted(line, &pos, &v->name) || v->name.empty()) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  size_t colon = line.find(':', pos);
  if (colon == std::string_view::npos) return false;
  std::string_view type = line.substr(pos, colon - pos);
  std::string_view data = line.substr(colon + 1);
  v->data.clear();
  if (type == "sz" || type == "expand_sz") {
    v->type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
    std::string text;
    size_t p = 0;
    if (!ReadQuoted(data, &p, &text) || p != data.size()) return false;
    v->data.resize(text.size() + 1);
    std::memcpy(v->data.data(), text.data(), text.size());
    v->data.back() = 0;
    return true;
  }
  if (type == "multi_sz") {
    v->type = REG_MULTI_SZ;
    size_t p = 0;
    while (p < data.size()) {
      std::string text;
      if (!ReadQuoted(data, &p, &text) || text.empty()) return false;
      v->data.insert(v->data.end(), text.begin(), text.end());
      v->data.push_back(0);
      if (p < data.size()) {
        if (data[p] != ',' || p + 1 == data.size()) return false;
        ++p;
      }
    }
    v->data.push_back(0);
    return true;
  }
  if (type == "dword") {
    v->type = REG_DWORD;
    return ReadLittleEndian(data, 4, &v->data);
  }
  if (type == "qword") {
    v->type = REG_QWORD;
    return ReadLittleEndian(data, 8, &v->data);
  }
  if (type == "hex") {
    v->type = REG_BINARY;
    return ReadHexList(data, &v->data);
  }
  if (type.size() > 5 && type.substr(0, 4) == "hex(" && type.back() == ')') {
    std::string_view num = type.substr(4, type.size() - 5);
    if (num.empty() || num.size() > 10) return false;
    unsigned long long t = 0;
    for (char c : num) {
      if (c < '0' || c > '9') return false;
      t = t * 10 + static_cast<unsigned>(c - '0');
    }
    if (t > 0xFFFFFFFFull) return false;
    v->type = static_cast<DWORD>(t);
    return ReadHexList(data, &v->data);
  }
  return false;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

// Name indexes of the keys met while parsing, so that finding a sub-key or
// a value by name costs the same however many siblings it has.
class ParseIndex {
 public:
  Key* Subkey(Key* parent, std::string_view name) {
    Entry& e = m_entries[parent];
    auto [it, added] = e.subkeys.try_emplace(Folded(name), nullptr);
    if (added) {
      parent->subkeys.push_back(std::make_unique<Key>());
      parent->subkeys.back()->name = std::string(name);
      it->second = parent->subkeys.back().get();
    }
    return it->second;
  }
  void Put(Key* key, Value&& v) {
    Entry& e = m_entries[key];
    auto [it, added] = e.values.try_emplace(Folded(v.name), key->values.size());
    if (added) {
      key->values.push_back(std::move(v));
    } else {
      key->values[it->second] = std::move(v);
    }
  }

 private:
  struct Entry {
    std::unordered_map<std::string, Key*> subkeys;
    std::unordered_map<std::string, size_t> values;
  };
  std::unordered_map<const Key*, Entry> m_entries;
};

}  // namespace

bool ParseHive(std::string_view text, Key& root, std::string& error) {
  root = Key();
  error.clear();
  if (text.empty()) return true;  // a file created empty holds nothing
  ParseIndex index;
  Key* current = nullptr;
  bool refusedKey = false;  // the last key path was refused
  size_t badLines = 0;
  auto bad = [&](size_t lineNo, const std::string& what) {
    if (badLines++ == 0) error = "line " + std::to_string(lineNo) + ": " + what;
  };
  size_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // Tolerate an editor's CR LF line ends and trailing blanks.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (lineNo == 1) {
      if (line != kHiveFirstLine) {
        // Not a hive at all: nothing of it is taken.
        error = "line 1: not a registry hive (expected \"" + std::string(kHiveFirstLine) + "\")";
        return false;
      }
      continue;
    }
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos) continue;
    line.remove_prefix(lead);
    if (line[0] == ';') continue;
    if (line[0] == '[') {
      // The values under a key path that cannot be taken are skipped too.
      current = nullptr;
      refusedKey = true;
      std::vector<std::string> parts;
      if (line.back() != ']' || !ReadKeyPath(line.substr(1, line.size() - 2), &parts)) {
        bad(lineNo, "malformed key path");
        continue;
      }
      if (parts.size() > kMaxKeyDepth) {
        bad(lineNo, "key deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        continue;
      }
      refusedKey = false;
      current = &root;
      for (const auto& p : parts) current = index.Subkey(current, p);
      continue;
    }
    Value v;
    if (!current) {
      // Under a refused key path only the path itself counts as bad.
      if (!refusedKey) bad(lineNo, "value outside a key");
      continue;
    }
    if (!ReadValue(line, &v)) {
      bad(lineNo, "malformed value");
      continue;
    }
    index.Put(current, std::move(v));
  }
  if (badLines > 1) error += " (and " + std::to_string(badLines - 1) + " more bad lines)";
  return badLines == 0;
}


}  // namespace platform::registry
