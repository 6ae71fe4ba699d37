// The typed settings tree that both programs keep in the registry.
//
//   Node::Value       a float, an integer, a text, a nested tree, or unset
//   Node::operator[]  the value at a "/" path, created when missing
//   Node::SaveToRegistry, Node::LoadFromRegistry   the shared registry form
//
// Registry form (read by the other program, so it never changes): a nested
// tree is a sub-key of its name; every other value is a REG_SZ value of its
// name whose text is the type number, a colon, a blank and the value:
// "1: 0.750000" (float, six decimals), "2: 1024" (integer), "3: de" (text).
// Numbers are written and read the same whatever the process locale.
//
// Main thread only.
#pragma once

#include <windows.h>

#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

class Node {
 public:
  // Thrown by operator[] for a path that runs through a plain value.
  class KeyNotFound : public std::exception {
   public:
    const char* what() const noexcept override { return "settings path runs through a plain value"; }
  };

  class Value {
   public:
    enum Type : int32_t { TypeNode = 0, TypeFloat = 1, TypeInt = 2, TypeString = 3, TypeUnset = 4 };

    Value() = default;  // unset
    template <std::integral T>
    Value(T value) : m_nInt(static_cast<int32_t>(value)), m_nType(TypeInt) {}  // NOLINT: implicit by design
    template <std::floating_point T>
    Value(T value) : m_fFloat(static_cast<float>(value)), m_nType(TypeFloat) {}    // NOLINT
    Value(const char* text) : m_strText(text ? text : ""), m_nType(TypeString) {}  // NOLINT
    Value(const std::string& text) : m_strText(text), m_nType(TypeString) {}       // NOLINT
    // Takes ownership of node (null gives an unset value).
    explicit Value(Node* node);

    static Value Unset() { return Value(); }
    static Value EmptyString() { return Value(std::string()); }

    // Copies are deep: a copied nested tree is a tree of its own. A value
    // moved from is unset.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    int32_t GetType() const { return m_nType; }
    // Each returns a default instead of converting: 0, false, 0.0f, "" or null.
    int32_t GetInt() const { return m_nType == TypeInt ? m_nInt : 0; }
    bool GetBool() const { return m_nType == TypeInt && m_nInt != 0; }
    float GetFloat() const { return m_nType == TypeFloat ? m_fFloat : 0.0f; }
    std::string GetString() const { return m_nType == TypeString ? m_strText : std::string(); }
    Node* GetNode() const { return m_nType == TypeNode ? m_pNode.get() : nullptr; }

   private:
    std::unique_ptr<Node> m_pNode;
    float m_fFloat = 0.0f;
    int32_t m_nInt = 0;
    std::string m_strText;
    int32_t m_nType = TypeUnset;
  };

  // Empty tree; the 64-bit view flag from IsWow64().
  Node();
  Node(const Node& other);
  Node& operator=(const Node& other);
  ~Node();

  // The value at path ("a/b/c"), creating what is missing: nested trees on
  // the way and an unset value at the end, so reading a missing name leaves
  // an unset entry behind. A path ending in "/" names the tree itself.
  // Throws KeyNotFound (creating nothing) when a part before the last holds
  // a plain value.
  Value& operator[](const std::string& path);

  // The value at path unless it is unset, else the value at fallbackPath
  // (per-monitor names falling back to the plain name). Creates as
  // operator[] does.
  Value& GetWithFallback(const std::string& path, const std::string& fallbackPath);

  // True when every part of path exists and the last has the given type;
  // creates nothing.
  bool HasValueOfType(const std::string& path, int32_t type) const;

  // Writes the tree under root\subKey (created when missing): values of type
  // 1 to 3 and nested trees as sub-keys. Empty texts and unset values are not
  // written; nothing in the registry is ever deleted. False when a key
  // cannot be created or a value not written (what came before it stays
  // written); the registry's error code is then the thread's last error.
  bool SaveToRegistry(HKEY root, const std::string& subKey) const;

  // Reads root\subKey over the tree: sub-keys into nested trees, values
  // carrying a type prefix replace the entry of their name; everything else
  // in the tree stays, so defaults set before survive. A value without a
  // valid typed form is skipped with a log line. False when the key cannot
  // be opened (the tree is unchanged then).
  bool LoadFromRegistry(HKEY root, const std::string& subKey);

  // The text form: three lines per value of type 1, 2 or 3 (its path with
  // "/", its type number, its value), in name order, depth first; nested
  // trees have no lines of their own and unset values none at all. Numbers
  // are written as a stream writes them by default ("0.75", "1024"), with
  // "." whatever the process locale. False when the file cannot be written.
  bool SaveToTextFile(const std::string& fileName) const;
  // Reads that form (lines of at most 199 characters) and stores each value
  // through operator[] of its path; a group that does not read as a value is
  // skipped with a log line. False only when the file cannot be opened.
  bool LoadFromTextFile(const std::string& fileName);

  // Removes every entry, nested trees included.
  void DestroyMap() { m_Entries.clear(); }

  // Registry access in the 64-bit view (KEY_WOW64_64KEY).
  bool GetUse64BitView() const { return m_bUse64BitView; }
  void SetUse64BitView(bool use) { m_bUse64BitView = use; }

  // The entries in name order (byte order, case-sensitive).
  const std::map<std::string, Value>& GetEntries() const { return m_Entries; }

 private:
  std::map<std::string, Value> m_Entries;
  bool m_bUse64BitView;
};

// Parses the data of one registry value of the tree's form ("1: 0.75",
// "2: 0x10", "3: de"). False when it is not in that form; then value is
// left as it was.
bool ParseSettingText(const std::string& data, Node::Value& value);

// The registry text of a value of type 1, 2 or 3 ("1: 0.750000"); empty for
// other types.
std::string FormatSettingText(const Node::Value& value);
