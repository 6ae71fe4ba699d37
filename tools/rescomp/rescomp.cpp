// rescomp: compiles a program's resource manifest into one C++ source that
// embeds the listed files (assembler .incbin, so large files cost no compile
// time) and defines the table that FindResource and friends read.
//
//   rescomp <manifest> <out.cpp> <out.d> <symbol-prefix> [NAME=VALUE ...]
//
// Manifest: one resource a line, three fields separated by blanks:
//   <type> <name-or-id> <file>
// - type: RCDATA, BITMAP, ICON, DIALOG ... (the platform's standard types,
//   also spelt RT_RCDATA), a number, "#number", or any other word, which is a
//   custom type such as CONTROLFILE;
// - name: a number or "#number" is an id, anything else a name (compared
//   without regard to case at run time); a quoted field is always a name;
// - file: relative to the manifest's folder, or absolute; ${NAME} is
//   replaced by a NAME=VALUE given on the command line.
// Fields with blanks are written in double quotes (\" and \\ inside). Blank
// lines and lines whose first character other than blanks is '#' are
// comments. Two resources of one type with one name are an error.
// "INCLUDE <manifest>" reads another manifest at that place, its files
// relative to its own folder (at most 8 levels deep).
//
// The table is sorted as the platform lists resources: string types before
// id types, string names before ids, strings without regard to case, ids
// ascending. out.d lists the manifest and every file, so the build re-runs
// the tool when any of them changes; the source is rewritten on every run,
// so the embedded bytes are always recompiled with it.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ident {
  bool isId = false;
  unsigned id = 0;
  std::string text;
};

struct Entry {
  Ident type;
  Ident name;
  std::string file;
  int line = 0;
  std::string manifest;
};

struct StandardType {
  const char* word;
  unsigned id;
};

const StandardType kStandardTypes[] = {
    {"CURSOR", 1},        {"BITMAP", 2},         {"ICON", 3},     {"MENU", 4},          {"DIALOG", 5},
    {"STRING", 6},        {"FONTDIR", 7},        {"FONT", 8},     {"ACCELERATOR", 9},   {"RCDATA", 10},
    {"MESSAGETABLE", 11}, {"GROUP_CURSOR", 12},  {"GROUP_ICON", 14}, {"VERSION", 16},   {"DLGINCLUDE", 17},
    {"PLUGPLAY", 19},     {"VXD", 20},           {"ANICURSOR", 21}, {"ANIICON", 22},    {"HTML", 23},
    {"MANIFEST", 24},
};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool ParseNumber(const std::string& s, unsigned* out) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 0xFFFF) return false;
  *out = v;
  return true;
}

// Splits a line into fields; quoted fields keep blanks.
bool SplitFields(const std::string& line, std::vector<std::string>* fields, std::vector<bool>* quoted,
                 std::string* error) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return true;
    std::string f;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        f.push_back(c);
      }
      if (!closed) {
        *error = "unterminated quoted field";
        return false;
      }
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        *error = "text right after a quoted field";
        return false;
      }
      quoted->push_back(true);
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') f.push_back(line[i++]);
      quoted->push_back(false);
    }
    fields->push_back(f);
  }
}

bool ParseType(const std::string& s, bool quoted, Ident* out, std::string* error) {
  if (s.empty()) {
    *error = "empty type";
    return false;
  }
  unsigned id;
  if (!quoted && (ParseNumber(s, &id) || (s[0] == '#' && ParseNumber(s.substr(1), &id)))) {
    out->isId = true;
    out->id = id;
    return true;
  }
  if (!quoted && (s[0] == '#' || std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    *error = "\"" + s + "\" is not a type id (1 to 65535)";
    return false;
  }
  if (!quoted) {
    std::string word = Upper(s);
    if (word.rfind("RT_", 0) == 0) word = word.substr(3);
    for (const auto& t : kStandardTypes) {
      if (word == t.word) {
        out->isId = true;
        out->id = t.id;
        return true;
      }
    }
    if (Upper(s).rfind("RT_", 0) == 0) {
      *error = "unknown standard type " + s;
      return false;
    }
  }
  out->text = s;
  return true;
}

bool ParseName(const std::string& s, bool quoted, Ident* out, std::string* error) {
  if (s.empty()) {
    *error = "empty name";
    return false;
  }
  unsigned id;
  if (!quoted && (ParseNumber(s, &id) || (s[0] == '#' && ParseNumber(s.substr(1), &id)))) {
    out->isId = true;
    out->id = id;
    return true;
  }
  if (!quoted && s[0] == '#') {
    *error = "\"" + s + "\" is neither an id (1 to 65535) nor a name; quote it to make it a name";
    return false;
  }
  if (!quoted && !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    *error = "id " + s + " is out of range (1 to 65535)";
    return false;
  }
  out->text = s;
  return true;
}

bool Substitute(const std::string& in, const std::map<std::string, std::string>& vars, std::string* out,
                std::string* error) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 2, "${") == 0) {
      size_t end = in.find('}', i);
      if (end == std::string::npos) {
        *error = "unterminated ${ in " + in;
        return false;
      }
      std::string name = in.substr(i + 2, end - i - 2);
      auto it = vars.find(name);
      if (it == vars.end()) {
        *error = "unknown variable ${" + name + "}";
        return false;
      }
      *out += it->second;
      i = end + 1;
    } else {
      out->push_back(in[i++]);
    }
  }
  return true;
}

// Platform order: strings before ids, strings without regard to case.
bool IdentLess(const Ident& a, const Ident& b) {
  if (a.isId != b.isId) return !a.isId;
  if (a.isId) return a.id < b.id;
  return Upper(a.text) < Upper(b.text);
}

bool IdentSame(const Ident& a, const Ident& b) { return !IdentLess(a, b) && !IdentLess(b, a); }

std::string Describe(const Ident& i) { return i.isId ? "#" + std::to_string(i.id) : i.text; }

// A C++ string literal for any bytes.
std::string CppLiteral(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r.push_back('\\');
      r.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\%03o", c);
      r += buf;
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r + "\"";
}

// An assembler string, written inside a C++ string literal.
std::string AsmPathLiteral(const std::string& s) {
  std::string r = "\\\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += "\\\\\\";
      r.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\\\%03o", c);
      r += buf;
    } else if (c == '?') {
      r += "\\?";
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r + "\\\"";
}

// Text safe inside a // comment (no line continuation, printable only).
std::string CommentText(std::string s) {
  for (char& c : s) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return s;
}

std::string DepEscape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '#' || c == '\\') r.push_back('\\');
    if (c == '$') r.push_back('$');
    r.push_back(c);
  }
  return r;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

int Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "%s: error: %s\n", where.c_str(), what.c_str());
  return 1;
}

// Reads one manifest into entries (and every manifest read into manifests).
// "INCLUDE <manifest>" reads another manifest in place; its files are
// relative to its own folder.
int ReadManifest(const std::string& manifest, const std::map<std::string, std::string>& vars, int depth,
                 std::vector<Entry>* entries, std::vector<std::string>* manifests) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return Fail(manifest, std::string("cannot open: ") + std::strerror(errno));
  manifests->push_back(manifest);
  size_t slash = manifest.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : manifest.substr(0, slash));

  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string where = manifest + ":" + std::to_string(lineNo);
    std::vector<std::string> fields;
    std::vector<bool> quoted;
    std::string error;
    if (!SplitFields(line, &fields, &quoted, &error)) return Fail(where, error);
    if (fields.size() == 2 && !quoted[0] && Upper(fields[0]) == "INCLUDE") {
      if (depth >= 8) return Fail(where, "manifests included more than 8 deep");
      std::string file;
      if (!Substitute(fields[1], vars, &file, &error)) return Fail(where, error);
      if (file.empty()) return Fail(where, "empty file name");
      if (ReadManifest(file[0] == '/' ? file : folder + "/" + file, vars, depth + 1, entries, manifests) != 0)
        return 1;
      continue;
    }
    if (fields.size() != 3) {
      return Fail(where, "expected <type> <name-or-id> <file>, found " + std::to_string(fields.size()) + " fields");
    }
    Entry e;
    e.line = lineNo;
    e.manifest = manifest;
    if (!ParseType(fields[0], quoted[0], &e.type, &error)) return Fail(where, error);
    if (!ParseName(fields[1], quoted[1], &e.name, &error)) return Fail(where, error);
    std::string file;
    if (!Substitute(fields[2], vars, &file, &error)) return Fail(where, error);
    if (file.empty()) return Fail(where, "empty file name");
    e.file = file[0] == '/' ? file : folder + "/" + file;
    struct stat st;
    if (stat(e.file.c_str(), &st) != 0) return Fail(where, e.file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(where, e.file + ": not a regular file");
    if (static_cast<unsigned long long>(st.st_size) >= 0xFFFFFFFFull) {
      return Fail(where, e.file + ": larger than a resource can be (4 GB)");
    }
    for (const auto& other : *entries) {
      if (IdentSame(other.type, e.type) && IdentSame(other.name, e.name)) {
        return Fail(where, "resource " + Describe(e.type) + " " + Describe(e.name) + " is already listed on line " +
                               std::to_string(other.line) +
                               (other.manifest == manifest ? std::string() : " of " + other.manifest));
      }
    }
    entries->push_back(e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: rescomp <manifest> <out.cpp> <out.d> <symbol-prefix> [NAME=VALUE ...]\n");
    return 2;
  }
  const std::string manifest = argv[1];
  const std::string outCpp = argv[2];
  const std::string outDep = argv[3];
  std::string prefix = argv[4];
  for (char& c : prefix) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  std::map<std::string, std::string> vars;
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return Fail("rescomp", "bad variable " + a);
    vars[a.substr(0, eq)] = a.substr(eq + 1);
  }

  std::vector<Entry> entries;
  std::vector<std::string> manifests;
  if (ReadManifest(manifest, vars, 0, &entries, &manifests) != 0) return 1;

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (!IdentSame(a.type, b.type)) return IdentLess(a.type, b.type);
    return IdentLess(a.name, b.name);
  });

  // Each distinct file is embedded once, however many resources name it.
  std::vector<std::string> files;
  std::vector<size_t> fileOf;
  for (const auto& e : entries) {
    auto it = std::find(files.begin(), files.end(), e.file);
    fileOf.push_back(static_cast<size_t>(it - files.begin()));
    if (it == files.end()) files.push_back(e.file);
  }
  auto symbol = [&](size_t file) { return "bqres_" + prefix + "_" + std::to_string(file); };

  std::ostringstream src;
  src << "// Generated by rescomp from " << CommentText(manifest) << "; do not edit.\n"
      << "#include \"win32/resource.h\"\n\n";
  if (!entries.empty()) {
    src << "__asm__(\n"
        << "    \".pushsection .rodata.bq_resources,\\\"a\\\",@progbits\\n\"\n";
    for (size_t i = 0; i < files.size(); ++i) {
      std::string sym = symbol(i);
      src << "    // " << CommentText(files[i]) << "\n"
          << "    \".balign 16\\n\"\n"
          << "    \".globl " << sym << "\\n.hidden " << sym << "\\n.globl " << sym << "_end\\n.hidden " << sym
          << "_end\\n\"\n"
          << "    \"" << sym << ":\\n\"\n"
          << "    \".incbin " << AsmPathLiteral(files[i]) << "\\n\"\n"
          << "    \"" << sym << "_end:\\n\"\n"
          << "    \".byte 0\\n\"\n";
    }
    src << "    \".popsection\\n\");\n\n";
    src << "extern \"C\" {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      src << "extern const BYTE " << symbol(i) << "[];\nextern const BYTE " << symbol(i) << "_end[];\n";
    }
    src << "}\n\nnamespace {\nconst BQ_RESOURCE_ENTRY kEntries[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      std::string sym = symbol(fileOf[i]);
      src << "    {" << (e.type.isId ? "nullptr" : CppLiteral(e.type.text)) << ", "
          << (e.type.isId ? e.type.id : 0) << ", " << (e.name.isId ? "nullptr" : CppLiteral(e.name.text)) << ", "
          << (e.name.isId ? e.name.id : 0) << ", " << sym << ", " << sym << "_end},\n";
    }
    src << "};\n}  // namespace\n\n"
        << "extern \"C\" const BQ_RESOURCE_TABLE bq_program_resources = {BQ_RESOURCE_TABLE_VERSION, "
        << entries.size() << ", kEntries};\n";
  } else {
    src << "extern \"C\" const BQ_RESOURCE_TABLE bq_program_resources = {BQ_RESOURCE_TABLE_VERSION, 0, nullptr};\n";
  }
  if (!WriteFile(outCpp, src.str())) return Fail(outCpp, std::string("cannot write: ") + std::strerror(errno));

  std::ostringstream dep;
  dep << DepEscape(outCpp) << ":";
  for (const auto& m : manifests) dep << " \\\n  " << DepEscape(m);
  for (const auto& f : files) dep << " \\\n  " << DepEscape(f);
  dep << "\n";
  if (!WriteFile(outDep, dep.str())) return Fail(outDep, std::string("cannot write: ") + std::strerror(errno));
  return 0;
}
