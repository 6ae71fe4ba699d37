// The tuning control: a tree of named float values ("Tuning.Colors.Path.r")
// loaded from the tuning text, read and bound by dotted path, and changed on
// the on-screen panel.
//
//   CNamedValue, CLeafDesc, CValue   what a leaf holds and how it may change
//   CLineTarget                      what one panel line points at
//   CNode, CLeaf, CBranch            the tree (TuningTree.cpp)
//   CStructLoader                    the tuning-text reader (TuningText.cpp)
//   CNodeLocator                     dotted path -> leaf, created on first use
//   CChangeHandler                   told first of every panel edit
//   CNodePainter                     draws a node's panel lines (installed by
//                                    the panel's drawing code)
//   TuningControl                    the service: loading, binding, callbacks,
//                                    redirects, cursor (TuningControl.cpp)
//   CVisibleFilter, CPanelStyle      the panel: keys, filter, saving, style
//                                    (TuningPanel.cpp); its drawing is in
//                                    src/Graphics/TuningDraw.cpp
//
// Ownership: a branch owns its children by value in lists whose entries never
// move, so pointers to branches, leaves and descriptions stay valid for the
// life of the tree. A leaf keeps its values where they do not move either: a
// value removed from an array leaf, or dropped by a reload that shortens it,
// is retired (kept, no longer listed), so a pointer handed out by
// GetValuePtr is never left dangling.
//
// Everything here is used from the main thread only; nothing is locked.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CachedText;

class TuningControl {
 public:
  class CNode;
  class CLeaf;
  class CBranch;
  class CValue;
  class CStructLoader;
  class CNodeLocator;
  class CVisibleFilter;
  class CChangeHandler;
  class CNodePainter;
  // The panel's drawing style; defined with the panel.
  struct CPanelStyle;

  // A path already split at ".".
  using Parts = std::vector<std::string>;
  // A colour of the panel: red, green, blue, alpha.
  using Colour = std::array<float, 4>;

  enum : int32_t { kKindFloat = 0, kKindInt = 1, kKindBool = 2 };
  static constexpr int32_t kDefaultPrecision = -5;

  // ---------------------------------------------------------------------------
  // Leaf description and values
  // ---------------------------------------------------------------------------

  struct CNamedValue {
    std::string m_Name;
    float m_Value = 0.0f;
  };

  // How a leaf's values may be edited and shown. Copied by value.
  struct CLeafDesc {
    int32_t m_StepExponent = 0;  // the edit step is 10 to this power
    int32_t m_Precision = kDefaultPrecision;  // named values match within half of 10^this
    float m_Max = 0.0f;
    bool m_HasMax = false;
    float m_Min = 0.0f;
    bool m_HasMin = false;
    std::vector<CNamedValue> m_NamedValues;
    int32_t m_Kind = kKindFloat;
    bool m_IsArray = false;  // declared with "[]": may hold several values
    bool m_Unused = false;   // no part of the program reads the leaf

    void Reset() { *this = CLeafDesc(); }
    // Int leaves keep both exponents at 0 or above, bool leaves at 0.
    void Normalize();
  };

  // One value of a leaf.
  class CValue {
   public:
    CValue(float value, const CLeafDesc* desc, bool namesAllowed);

    // Sets the current value and clamps it.
    void SetValue(float value);
    // Bounds first (the maximum wins over a larger minimum), then bool
    // values become 0 or 1.
    void Clamp();

    float GetFloat() const { return m_Value; }
    int32_t GetInt() const;  // truncated toward zero
    bool GetBool() const;    // magnitude above 1e-10
    float GetLoaded() const { return m_Loaded; }
    bool IsDefined() const { return m_Defined; }
    // The address of the current value; the value counts as read by the
    // program from now on.
    float* GetValuePtr();

    // The current value differs from the loaded one by more than 2^-23.
    bool IsModified() const;
    bool IsNear(float x) const;
    // The first named value within half of 10^precision, or -1.
    int32_t FindNamedValue() const;

    // The typed edit text, else the matching name (when shown by name), else
    // the value as its kind prints it.
    std::string ValueToText() const;
    std::string ToString() const;  // "%.10f"

    // On only when the leaf has named values; returns the new state.
    bool SetNamedShown(bool on);
    bool IsNamedShown() const { return m_NamedShown; }

    void AppendEditChar(char c) { m_EditText.push_back(c); }
    // Reads a number from the edit text into the value (clamped) and empties
    // the text. True only when the whole text was a number.
    bool CommitEdit();
    const std::string& GetEditText() const { return m_EditText; }
    const CLeafDesc* GetDesc() const { return m_pDesc; }

   private:
    friend class CLeaf;

    float m_Loaded;  // as loaded or last assigned; "modified" is measured against it
    float m_Value;   // the current value, read by the program through pointers
    bool m_Defined = false;
    const CLeafDesc* m_pDesc;
    bool m_NamedShown = false;
    bool m_NamesAllowed;
    std::string m_EditText;
  };

  // What one panel line points at: a node, a value index (-1 for a branch or
  // an array leaf's own line) and the node's dotted path.
  struct CLineTarget {
    CNode* m_pNode = nullptr;
    int32_t m_Element = 0;
    std::string m_Path;
  };

  // ---------------------------------------------------------------------------
  // The tree
  // ---------------------------------------------------------------------------

  // A node has no name of its own: it is the key its parent lists it under.
  // Nodes are never deleted through this base.
  class CNode {
   public:
    virtual bool IsLeaf() const = 0;
    virtual void SetExpanded(bool expanded) { m_Expanded = expanded; }
    virtual bool IsExpanded() const { return m_Expanded; }
    // Panel lines this node takes (0 when hidden).
    virtual int32_t GetLineCount() const = 0;
    // The target of a line counted from this node's own line 0.
    virtual void GetLineTarget(CLineTarget& out, int32_t line, const std::string& path) = 0;
    // Adds this node's panel lines to batch through the installed painter
    // (nothing when none is installed).
    virtual void Draw(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                      const std::string& name, int32_t cursorLine, bool showDetails) = 0;
    // Writes the node as tuning-text lines.
    virtual void Write(FILE* file, const std::string& path) const = 0;
    // Writes the "%" lines of the expanded nodes.
    virtual void WriteExpandedMarks(FILE* file, const std::string& path) const = 0;
    virtual bool IsUnused() const = 0;
    virtual bool IsActive() const = 0;
    virtual void MarkUnused() = 0;
    virtual void SetEnabled(bool enabled) = 0;

    void SetCurrent(bool current) { m_Current = current; }
    bool IsCurrent() const { return m_Current; }

   protected:
    CNode() = default;
    CNode(const CNode&) = default;
    CNode& operator=(const CNode&) = default;
    ~CNode() = default;

    bool m_Expanded = false;
    bool m_Current = false;  // the panel cursor stands on this node's line
  };

  class CLeaf : public CNode {
   public:
    using ValueList = std::vector<std::unique_ptr<CValue>>;

    // A leaf with a reset description and one value 0.
    CLeaf();
    CLeaf(CLeaf&& other) noexcept;
    CLeaf(const CLeaf&) = delete;
    CLeaf& operator=(const CLeaf&) = delete;
    CLeaf& operator=(CLeaf&&) = delete;
    ~CLeaf() = default;

    bool IsLeaf() const override { return true; }
    int32_t GetLineCount() const override;
    void GetLineTarget(CLineTarget& out, int32_t line, const std::string& path) override;
    void Draw(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth, const std::string& name,
              int32_t cursorLine, bool showDetails) override;
    void Write(FILE* file, const std::string& path) const override;
    void WriteExpandedMarks(FILE* file, const std::string& path) const override;
    bool IsUnused() const override { return m_Desc.m_Unused; }
    bool IsActive() const override { return !m_Desc.m_Unused && m_Enabled; }
    void MarkUnused() override { m_Desc.m_Unused = true; }
    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool IsEnabled() const { return m_Enabled; }
    // The panel clears the mark on every edit.
    void ClearUnused() { m_Desc.m_Unused = false; }

    // Copies and normalises desc, then gives the leaf one value per float
    // (not clamped, not defined). An empty list gives one value 0.
    void Assign(const CLeafDesc& desc, const std::vector<float>& values);
    // Copies and normalises desc; the values stay.
    void SetDesc(const CLeafDesc& desc);
    const CLeafDesc& GetDesc() const { return m_Desc; }
    bool IsArray() const { return m_Desc.m_IsArray; }
    void SetCurrentElement(int32_t element) { m_CurrentElement = element; }
    int32_t GetCurrentElement() const { return m_CurrentElement; }

    // Value accessors; each marks the leaf used.
    float* GetValuePtr();               // first value, now defined
    std::vector<float> GetValueList();  // every current value, all defined
    const ValueList& GetValues();
    CValue& GetFirstValue();

    // Reading without marking (drawing, saving, tests).
    size_t GetValueCount() const { return m_Values.size(); }
    // Null when index is out of range.
    CValue* GetValue(int32_t index);
    const CValue* GetValue(int32_t index) const;

    // Panel edits. Indexes out of range change nothing.
    void StepValue(int32_t index, int32_t direction);
    void ChangeStepExponent(int32_t delta);
    // Inserts a value 0 after index (-1: at the front).
    void InsertValue(int32_t index);
    // Removes the value at index unless it is the only one.
    void RemoveValue(int32_t index);
    bool SetNamedShown(int32_t index, bool on);
    bool IsNamedShown(int32_t index) const;

    // Enabled and any value modified.
    bool IsModified() const;

    // Adds "(step [min - max])" (or "(..)" without details) at x, y; bool
    // leaves add nothing. Returns the width in pixels. Defined with the
    // panel's drawing.
    int32_t DrawDetails(CachedText& batch, const CPanelStyle& style, float x, float y, const Colour& colour,
                        bool showDetails) const;

   private:
    void RepointValues();

    bool m_Enabled = true;
    CLeafDesc m_Desc;
    ValueList m_Values;
    ValueList m_Retired;  // values no longer listed, kept for pointers handed out
    int32_t m_CurrentElement = 0;
  };

  class CBranch : public CNode {
   public:
    using BranchList = std::list<std::pair<std::string, CBranch>>;
    using LeafList = std::list<std::pair<std::string, CLeaf>>;

    CBranch() = default;
    CBranch(CBranch&&) = default;
    CBranch(const CBranch&) = delete;
    CBranch& operator=(const CBranch&) = delete;
    CBranch& operator=(CBranch&&) = delete;
    ~CBranch() = default;

    bool IsLeaf() const override { return false; }
    // Also clears this branch's open mark and every open mark below.
    void SetExpanded(bool expanded) override;
    // Expanded, or shown expanded by an open mark here or below.
    bool IsExpanded() const override;
    int32_t GetLineCount() const override;
    void GetLineTarget(CLineTarget& out, int32_t line, const std::string& path) override;
    void Draw(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth, const std::string& name,
              int32_t cursorLine, bool showDetails) override;
    void Write(FILE* file, const std::string& path) const override;
    void WriteExpandedMarks(FILE* file, const std::string& path) const override;
    bool IsUnused() const override;
    bool IsActive() const override;
    void MarkUnused() override;
    void SetEnabled(bool enabled) override;

    // The first child of that name (exact bytes), or null.
    CBranch* FindBranch(std::string_view name);
    CLeaf* FindLeaf(std::string_view name);
    // Appends a new child at the end of its list.
    CBranch& AppendBranch(const std::string& name);
    CLeaf& AppendLeaf(const std::string& name);
    BranchList& GetBranches() { return m_Branches; }
    const BranchList& GetBranches() const { return m_Branches; }
    LeafList& GetLeaves() { return m_Leaves; }
    const LeafList& GetLeaves() const { return m_Leaves; }

    void SetRoot() { m_IsRoot = true; }
    bool IsRoot() const { return m_IsRoot; }

    bool HasOpenMark() const;
    void ClearOpenMarks();
    void ClearCurrent();
    // Sets every branch and leaf below; the root keeps its own state.
    void SetExpandedRecursive(bool expanded);
    // Words in upper case: branches take them from the front, the last one
    // selects leaves (by substring of the upper-cased name).
    void ApplyFilter(const std::vector<std::string>& words);
    // Expands the branches named by parts, as far as they exist.
    void ExpandPath(const Parts& parts);
    // The line of the named node counted from this branch's line 0; INT_MIN
    // when the path runs through a hidden or missing branch or names a
    // hidden leaf.
    int32_t GetLineOfPath(const Parts& parts, int32_t valueIndex) const;
    bool IsModified() const;

   private:
    void ApplyFilterFrom(const std::vector<std::string>& words, size_t first);
    void ExpandPathFrom(const Parts& parts, size_t first);
    int32_t GetLineOfPathFrom(const Parts& parts, size_t first, int32_t valueIndex) const;

    BranchList m_Branches;
    LeafList m_Leaves;
    // First child of each name; keys view the names held in the lists.
    std::unordered_map<std::string_view, CBranch*> m_BranchIndex;
    std::unordered_map<std::string_view, CLeaf*> m_LeafIndex;
    bool m_IsRoot = false;
    bool m_OpenMark = false;  // set by the filter
  };

  // Tree operations on paths split into parts.
  static CLeaf* FindLeafByPath(CBranch& root, const Parts& parts);
  static CBranch* FindBranchByPath(CBranch& root, const Parts& parts);
  // Creates the missing branches and the leaf, then assigns desc and values;
  // an existing leaf keeps its flags. Null only for an empty path.
  static CLeaf* AddOrUpdateLeaf(CBranch& root, const Parts& parts, const CLeafDesc& desc,
                                const std::vector<float>& values);
  // ASCII letters upper-cased, other bytes unchanged.
  static std::string ToUpper(std::string_view text);
  // Splits at every "."; an empty text gives one empty part.
  static Parts SplitPath(std::string_view path);

  // Draws nodes for CNode::Draw. Installed by the panel's drawing code, which
  // knows the text batch; the tree itself draws nothing.
  class CNodePainter {
   public:
    virtual void DrawBranch(CBranch& branch, CachedText& batch, const CPanelStyle& style, int32_t line,
                            int32_t depth, const std::string& name, int32_t cursorLine, bool showDetails) = 0;
    virtual void DrawLeaf(CLeaf& leaf, CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                          const std::string& name, int32_t cursorLine, bool showDetails) = 0;

   protected:
    ~CNodePainter() = default;
  };
  // Not owned; null removes it.
  static void SetNodePainter(CNodePainter* painter);
  static CNodePainter* GetNodePainter();

  // The highlight rule: red, green and blue raised by the style's ActiveAdd
  // (at most 1) and alpha 1 when highlighted, else the colour unchanged.
  static Colour ActiveColour(const Colour& colour, const CPanelStyle& style, bool highlighted);
  // Adds prefix and name of one panel line (and its background rectangle)
  // and returns their width in pixels. Defined with the panel's drawing.
  static int32_t DrawPanelLine(CachedText& batch, const CPanelStyle& style, int32_t line, int32_t depth,
                               const std::string& prefix, const std::string& name, const Colour& colour,
                               int32_t cursorLine);

  // ---------------------------------------------------------------------------
  // The tuning-text reader
  // ---------------------------------------------------------------------------

  // Reads tuning-text lines into a tree, one line per ParseLine. Load modes
  // for "#" lines: 0 drops them, 1 loads them as used leaves, 2 loads them as
  // unused leaves.
  class CStructLoader {
   public:
    explicit CStructLoader(CBranch* root);
    ~CStructLoader();
    CStructLoader(const CStructLoader&) = delete;
    CStructLoader& operator=(const CStructLoader&) = delete;

    // True when the line was recognised (or empty); false when no kind of
    // line matched. Messages go to the program log.
    bool ParseLine(std::string_view line, int32_t mode);
    // The parts of the last cursor line read, kept across lines and loads.
    const Parts& GetCursorPath() const { return m_CursorPath; }
    // Resets the description, values, path and array flag.
    void Reset();

    // Actions of the grammar.
    void AddPathPart(std::string_view part) { m_Path.emplace_back(part); }
    void SetArray() { m_Desc.m_IsArray = true; }
    void AddValue(float value);
    void SetStep(float step);
    void SetMin(float value);
    void SetMax(float value);
    void SetKind(std::string_view kind);
    void SetPrecision(int32_t precision) { m_Desc.m_Precision = precision; }
    void SetNamedValueName(std::string_view name) { m_NamedValueName.assign(name); }
    void AddNamedValue(float value) { m_Desc.m_NamedValues.push_back({m_NamedValueName, value}); }
    void MarkUnused();
    void EndValueLine();
    void BeginExpandMark();
    void ApplyExpandMark();
    void SetCursorPath() { m_CursorPath = m_Path; }
    // The line-end check failed at offset bytes into the line.
    void ReportLineEnd(size_t offset);

    int32_t GetMode() const { return m_Mode; }

   private:
    struct Grammar;

    CBranch* m_pRoot;
    int32_t m_Mode = 2;
    CLeafDesc m_Desc;
    std::vector<float> m_Values;
    Parts m_Path;
    std::string m_NamedValueName;
    Parts m_CursorPath;
    std::string_view m_Line;  // the line being parsed
    std::unique_ptr<Grammar> m_pGrammar;
  };

  // The longest line the loaders take (without its line end); longer lines
  // are logged and skipped.
  static constexpr size_t kMaxLineLength = 1022;
  // Largest tuning text read from a file, in bytes.
  static constexpr size_t kMaxTextBytes = 4u << 20;

  // Resolves dotted paths against the root.
  class CNodeLocator {
   public:
    explicit CNodeLocator(CBranch* root) : m_pRoot(root) {}
    // Splits path into the locator's scratch list.
    const Parts& SplitPath(std::string_view path);
    // The leaf at path, created with its missing branches and one value 0
    // (an array leaf when asArray) when absent. The leaf is marked used and
    // its first value defined.
    CLeaf* GetNode(std::string_view path, bool asArray = false);
    // True when path names an existing leaf; creates nothing.
    bool HasNode(std::string_view path);

   private:
    CBranch* m_pRoot;
    Parts m_Parts;
  };

  // The panel's filter over the tree; its operations are the panel's.
  class CVisibleFilter {
   public:
    explicit CVisibleFilter(CBranch* root) : m_pRoot(root) {}
    void ClearText();
    void AppendChar(char c);
    void SetText(const std::string& text);
    void RemoveLastChar();
    const std::string& GetText() const { return m_Text; }
    void Apply();

    CBranch* m_pRoot;
    std::vector<std::string> m_Words;
    std::string m_Text;
  };

  // Told of every panel edit, before the bound callbacks.
  class CChangeHandler {
   public:
    virtual void OnTuningValueChanged(const std::string& path, float& value) = 0;

   protected:
    ~CChangeHandler() = default;
  };

  // ---------------------------------------------------------------------------
  // The service
  // ---------------------------------------------------------------------------

  using Callback1 = std::function<void(float)>;
  using Callback2 = std::function<void(float, float)>;
  using Callback3 = std::function<void(float, float, float)>;
  using Callback4 = std::function<void(float, float, float, float)>;
  using Callback5 = std::function<void(float, float, float, float, float)>;

  // The resource that holds the built-in tuning text.
  static constexpr const char* kResourceType = "CONTROLFILE";
  static constexpr uint16_t kResourceId = 106;

  TuningControl();
  virtual ~TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;

  // Loading. Each ends with the root expanded and the cursor on the path of
  // the last cursor line read. Results are true when every line was taken.
  // The built-in text (mode 2); stops at the first refused line.
  bool LoadFromResource();
  // A disk file; a refused line is logged and the next one read.
  bool LoadFromFile(const char* name, int32_t mode);
  // A file of the main storage; stops at the first refused line.
  bool LoadFromStorage(const char* name, int32_t mode);
  // The file when it opens, else the "CONTROLFILE" resource of that id;
  // stops at the first refused line.
  bool LoadFromFileOrResource(const char* name, uint16_t resourceId, int32_t mode);

  void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }
  CChangeHandler* GetChangeHandler() const { return m_pChangeHandler; }

  // Reading and binding. Every path names a leaf that is created (value 0)
  // when missing, then marked used with its first value defined; only
  // HasValue creates and marks nothing.
  bool HasValue(std::string_view path);
  float* GetValuePtr(std::string_view path);
  // A new leaf starts with value as its current value (its loaded value is
  // 0); an existing leaf keeps its value.
  float* BindFloat(std::string_view path, float value);
  CValue* BindFloatElement(std::string_view path, float value);
  // Every current value; a missing leaf is created as an array leaf.
  std::vector<float> GetValues(std::string_view path);

  // Registers the callable under its paths and calls it once at once with
  // the current values, in path order. A null callable is refused.
  void BindCallback1(const std::string& path, Callback1 callback);
  void BindCallback2(const std::string& path1, const std::string& path2, Callback2 callback);
  void BindCallback3(const std::string& path1, const std::string& path2, const std::string& path3,
                     Callback3 callback);
  void BindCallback4(const std::string& path1, const std::string& path2, const std::string& path3,
                     const std::string& path4, Callback4 callback);
  void BindCallback5(const std::string& path1, const std::string& path2, const std::string& path3,
                     const std::string& path4, const std::string& path5, Callback5 callback);

  // After a panel edit: the change handler, then the 1-value callbacks of
  // path with value, then the 2- to 5-value callbacks with current values.
  void NotifyValueChanged(float value, const std::string& path);
  // The callbacks of path with current values (no handler).
  void NotifyPathCallbacks(const std::string& path);
  // Every callback, tables in order, keys in order.
  void NotifyAllCallbacks();

  // Adds a rule (ECMAScript, case-sensitive, whole path) and moves the
  // 1-value callbacks bound so far onto the rewritten paths. A malformed
  // pattern is logged and ignored.
  void AddPathRedirect(const std::string& pattern, const std::string& replacement);
  // The first matching rule's replacement ("&" the match, "\n" group n,
  // "\c" the character c), or empty when no rule matches.
  std::string RedirectPath(const std::string& path) const;
  // Removes the callbacks stored under every path that matches pattern.
  void RemoveCallbacks(const std::string& pattern);
  bool IsModified() const { return m_Root.IsModified(); }

  // The cursor.
  void MoveCursor(int32_t delta);
  void SetCursorToPath(const Parts& parts, int32_t valueIndex);
  void SetAllExpanded(bool expanded);
  int32_t GetCursorLine() const { return m_CursorLine; }
  const CLineTarget& GetCursorTarget() const { return m_CursorTarget; }

  // The panel: keys, drawing, saving. Defined with the panel.
  // One key press (a virtual-key code); Ctrl and Shift are read from the
  // key-state reader.
  void OnKey(int32_t virtualKey);
  void DrawPanel(CachedText& batch, const CPanelStyle& style);
  void DrawPanelHeader(CachedText& batch, const CPanelStyle& style);
  // Writes the tree to name + ".tmp", then keeps the previous file as
  // name + ".bak1" (older ones move up to ".bak5") and puts the new file in
  // its place. False, with file and backups untouched, when the new text
  // cannot be written completely.
  bool SaveToFile(const char* name);
  // The panel's style from the leaves under prefix (missing ones created).
  CPanelStyle ReadPanelStyle(const std::string& prefix);
  // Parses text into the filter's words (does not apply them).
  void SetFilter(const std::string& text);
  // The filter grammar: words of letters, digits and "_", each followed by
  // "."; a last word without its "." is still taken, and parsing stops at
  // the first text that does not fit. White space is skipped.
  static std::vector<std::string> ParseFilterWords(std::string_view text);

  // How OnKey reads Ctrl and Shift (negative: held), GetKeyState unless
  // replaced; null restores it.
  using KeyStateReader = int16_t (*)(int32_t virtualKey);
  static void SetKeyStateReader(KeyStateReader reader);

  bool GetShowDetails() const { return m_bShowDetails; }
  void SetShowDetails(bool show) { m_bShowDetails = show; }

  CBranch& GetRoot() { return m_Root; }
  const CBranch& GetRoot() const { return m_Root; }
  CStructLoader& GetLoader() { return m_Loader; }
  CNodeLocator& GetNodeLocator() { return m_Locator; }
  CVisibleFilter& GetVisibleFilter() { return m_Filter; }

 private:
  // One registered callable: its paths (for 2 to 5 values; a 1-value entry's
  // path is its key) and the call taking the values in path order.
  struct CCallbackEntry {
    std::vector<std::string> m_Paths;
    std::function<void(const float*)> m_Call;
  };
  using CallbackTable = std::multimap<std::string, CCallbackEntry>;
  static constexpr int kTableCount = 5;

  // A compiled pattern and its replacement (defined where it is used).
  struct CRedirectRule;

  void BindCallback(std::vector<std::string> paths, std::function<void(const float*)> call);
  // Calls entries of a table with the current values of their paths.
  void CallWithCurrentValues(const std::vector<CCallbackEntry>& entries);
  // Parses lines; returns false when one was refused or too long. With
  // stopAtRefused the lines after a refused one are not parsed.
  bool ParseLines(const std::vector<std::string_view>& lines, int32_t mode, bool stopAtRefused);
  void FinishLoad();

  CBranch m_Root;
  CStructLoader m_Loader;
  CNodeLocator m_Locator;
  CVisibleFilter m_Filter;
  CChangeHandler* m_pChangeHandler = nullptr;
  CLineTarget m_CursorTarget;
  int32_t m_CursorLine = 0;
  bool m_bShowDetails = true;
  CallbackTable m_Callbacks[kTableCount];
  std::vector<CRedirectRule> m_Redirects;
};

// The panel's drawing style, read from the "Tuning." leaves by its caller
// each frame (ReadPanelStyle) and only read by the drawing.
struct TuningControl::CPanelStyle {
  Colour m_ActiveAdd{0.0f, 0.0f, 0.0f, 1.0f};  // added to a highlighted line's colours
  Colour m_Branches{0.0f, 0.0f, 0.0f, 1.0f};
  Colour m_Leaves{0.0f, 0.0f, 0.0f, 1.0f};  // names, " = ", array indices
  Colour m_Values{0.0f, 0.0f, 0.0f, 1.0f};
  Colour m_Details{0.0f, 0.0f, 0.0f, 1.0f};
  Colour m_BackgroundColor{0.0f, 0.0f, 0.0f, 1.0f};  // rectangles behind lines
  Colour m_Filter{0.0f, 0.0f, 0.0f, 1.0f};           // header only
  Colour m_Path{0.0f, 0.0f, 0.0f, 1.0f};             // header only
  bool m_EnableBackground = false;
  float m_BackgroundDispl[2] = {0.0f, 0.0f};  // margins beyond the text: x left/right, y above/below
  int32_t m_TabShift = 0;                     // indentation per tree level in pixels
  float m_FontScale = 1.0f;                   // text and line height
  float m_Pos[2] = {0.0f, 0.0f};              // depth 0 and the cursor line
  int32_t m_ShowedParametersDispl = 0;        // lines drawn on each side of the cursor line
};
