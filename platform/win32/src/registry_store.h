// The registry's file-backed store: the in-memory tree of one hive, its text
// form, and the committed-file access (snapshots for readers, locked
// read-modify-write for writers). Private to the layer; the Reg* functions
// in registry.cpp sit on top.
//
// Sections: tree, text form (registry_text.cpp), committed files, change
// notification (registry_notify.cpp); the tree and the committed files are
// in registry_store.cpp.
#pragma once

#include "win32/base.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// ---------------------------------------------------------------------------
// Tree (registry_store.cpp)
// ---------------------------------------------------------------------------

// ASCII letters compare without regard to case, as key and value names do.
bool NamesEqual(std::string_view a, std::string_view b);
// An ASCII capital as its small letter; any other byte as it is.
char FoldCase(char c);

struct Value {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Keys nest at most this many levels below a hive's root, as on the
// platform; deeper keys are neither created nor read.
constexpr size_t kMaxKeyDepth = 512;

// Trees are copied, written and freed without recursion, so even a
// pathologically deep one cannot exhaust the stack.
struct Key {
  Key() = default;
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  ~Key();

  std::string name;
  std::vector<Value> values;                 // creation order
  std::vector<std::unique_ptr<Key>> subkeys;  // creation order

  Key* FindSubkey(std::string_view n);
  const Key* FindSubkey(std::string_view n) const;
  Value* FindValue(std::string_view n);
  const Value* FindValue(std::string_view n) const;
  // Returns the existing sub-key of that name or appends a new one.
  Key* AddSubkey(std::string_view n, bool* created);
  std::unique_ptr<Key> Clone() const;
};

// Walks a path of key names from root; nullptr when a part is missing.
const Key* FindPath(const Key& root, const std::vector<std::string>& path);
Key* FindPath(Key& root, const std::vector<std::string>& path);

// ---------------------------------------------------------------------------
// Text form (registry_text.cpp)
// ---------------------------------------------------------------------------

// Text form of a hive: a first line naming the format, then one [section]
// per key (depth first, creation order) followed by its values, one a line.
// See registry_text.cpp for the grammar.
constexpr std::string_view kHiveFirstLine = "; bq-registry 1";
std::string SerializeHive(const Key& root);
// Reads in time linear in the text. False on malformed text, with a reason
// that names the first bad line and counts the others; root then still holds
// every key and value that reads cleanly (a malformed line is skipped, and
// so are the values under a malformed or too deep key path).
bool ParseHive(std::string_view text, Key& root, std::string& error);
// The value of a hex digit of either case; -1 for any other character.
int HexDigit(char c);
// Appends the byte as two small hex digits.
void AppendHexByte(std::string& out, unsigned char c);

// ---------------------------------------------------------------------------
// Committed files (registry_store.cpp)
// ---------------------------------------------------------------------------

enum class Hive { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2, Users = 3, CurrentConfig = 5 };
const char* HiveName(Hive hive);

// The latest committed tree of a hive (empty when there is no file yet) and
// the time of its last write. Never null. A corrupt file is logged and moved
// aside, and what of it reads cleanly is written back as the hive.
std::shared_ptr<const Key> Snapshot(Hive hive, FILETIME* lastWrite = nullptr);

// Applies a change to a private copy of the hive's latest tree under the
// hive's exclusive lock, and commits it when the change returns
// ERROR_SUCCESS with *changed set. Returns the change's result, or an error
// code when the hive cannot be read or written (nothing changes then).
using Mutation = std::function<LONG(Key& root, bool* changed)>;
LONG Mutate(Hive hive, const Mutation& change);

// ---------------------------------------------------------------------------
// Change notification (registry_notify.cpp)
// ---------------------------------------------------------------------------

// A wish to hear of changes to one key: its values (REG_NOTIFY_CHANGE_LAST_SET)
// and/or the names of its sub-keys (REG_NOTIFY_CHANGE_NAME), with or without
// everything below it.
struct Watch {
  uintptr_t handle = 0;  // the key handle it was armed through
  Hive hive = Hive::LocalMachine;
  std::vector<std::string> path;
  bool subtree = false;
  DWORD filter = 0;
  HANDLE event = nullptr;
};

// Arms an asynchronous watch: its event is set once, at the first change
// after this call (made by any process), then the watch is gone.
LONG AddWatch(const Watch& watch);
// Blocks until the watched key changes.
LONG WaitForChange(const Watch& watch);
// Closing a key handle ends its watches and sets their events.
void EndWatches(uintptr_t handle);
// For tests: called by the watcher thread with true once it has taken the
// armed watches of a look at the hives, and with false when that look has
// signalled what changed.
using WatcherPassHook = void (*)(bool taken);
void SetWatcherPassHook(WatcherPassHook hook);
// Called after every change this process commits, with the new tree, so that
// watches in this process see it before the change returns.
void Committed(const std::string& folder, Hive hive, const Key& root);
// The hive as its file now holds it, read without the store's cache, lock or
// repairs: an empty tree when there is no file, null when it cannot be read.
std::shared_ptr<const Key> ReadUncached(const std::string& folder, Hive hive);

}  // namespace platform::registry
