// The Reg* functions over the file-backed store, and the security helpers.
//
// Sections: handles, keys, values, security helpers.
//
// A handle names a hive and a key path; it holds no data, so every call sees
// the latest committed file. Predefined roots are handles of their own.

#include "win32/registry.h"

#include "platform/log.h"
#include "registry_store.h"

#include "win32/errors.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

namespace {

using platform::registry::FindPath;
using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Mutate;
using platform::registry::Snapshot;
using platform::registry::Value;

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

struct OpenKey {
  // Hive whose tree this handle's path is looked up in; each call resolves the path again against
  // the hive's current snapshot.
  Hive hive = Hive::LocalMachine;
  // Key names from the hive root down, already split and joined, so an empty path means the root
  // itself.
  std::vector<std::string> path;
  // Specific key rights after MapGenericAccess; ResolveFor compares them against what each call
  // needs.
  REGSAM access = 0;
};

// Constant-initialised or built on first use, so that the calls work from
// other files' static initialisers.
std::mutex g_handleMutex;
// Next id handed out by NewHandle; ids start at 0x1000 and step by 4 and are never reused, so a
// closed handle stays invalid.
uintptr_t g_nextHandle = 0x1000;

// The map is allocated and never deleted, so it also stays usable while other files' static
// objects are being destroyed.
std::unordered_map<uintptr_t, OpenKey>& Handles() {
  static auto* handles = new std::unordered_map<uintptr_t, OpenKey>();
  return *handles;
}

// Predefined roots carry 0x8000000N in their low 32 bits (sign-extended on
// 64-bit hosts); the callers may hand either form.
bool RootOf(HKEY h, Hive* hive) {
  // Shifting twice by 31 and 1 keeps each shift count below the width of uintptr_t, which a single
  // shift by 32 would not on a 32-bit host.
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint32_t low = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  uintptr_t high = v >> 31 >> 1;
  // The upper half must be all zeros or all ones; for example 0xFFFFFFFF80000001 gives low
  // 0x80000001 and an all-ones high half, so it maps to CurrentUser, as 0x80000001 does.
  if (high != 0 && high != (~uintptr_t(0) >> 32)) return false;
  switch (low) {
    case 0x80000000u: *hive = Hive::ClassesRoot; return true;
    case 0x80000001u: *hive = Hive::CurrentUser; return true;
    case 0x80000002u: *hive = Hive::LocalMachine; return true;
    case 0x80000003u: *hive = Hive::Users; return true;
    case 0x80000005u: *hive = Hive::CurrentConfig; return true;
    default: return false;
  }
}

// Turns the generic bits of a requested access mask into key rights, so later checks only have to
// compare specific bits.
REGSAM MapGenericAccess(REGSAM sam) {
  // Keeps the specific and standard bits below bit 24 and drops MAXIMUM_ALLOWED, which is replaced
  // by KEY_ALL_ACCESS below; a bare GENERIC_READ (0x80000000) leaves r at 0 and then becomes
  // KEY_READ.
  REGSAM r = sam & 0x00FFFFFFu & ~static_cast<REGSAM>(MAXIMUM_ALLOWED);
  if (sam & 0x80000000u) r |= KEY_READ;   // GENERIC_READ
  if (sam & 0x40000000u) r |= KEY_WRITE;  // GENERIC_WRITE
  if (sam & 0x20000000u) r |= KEY_EXECUTE;
  if (sam & (0x10000000u | MAXIMUM_ALLOWED)) r |= KEY_ALL_ACCESS;
  return r;
}

// Predefined roots resolve without taking the lock and always carry full access with an empty
// path; any other handle is copied out of the map, so the caller works on its own copy after the
// lock is released.
LONG Resolve(HKEY h, OpenKey* out) {
  Hive hive;
  if (RootOf(h, &hive)) {
    out->hive = hive;
    out->path.clear();
    out->access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = Handles().find(reinterpret_cast<uintptr_t>(h));
  if (it == Handles().end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Registers the key under a fresh id and returns that id as the opaque HKEY; ids grow from 0x1000
// and stay far below the 0x8000000N values RootOf recognises.
HKEY NewHandle(OpenKey key) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  Handles()[id] = std::move(key);
  return reinterpret_cast<HKEY>(id);
}

// Resolves a handle and checks that it was opened with the rights a call
// needs, as the platform does.
LONG ResolveFor(HKEY h, REGSAM needed, const char* call, OpenKey* out) {
  // Failing resolution passes ERROR_INVALID_HANDLE through before any access check.
  LONG r = Resolve(h, out);
  if (r != ERROR_SUCCESS) return r;
  if ((out->access & needed) != needed) {
    // LogOnce is keyed by the call name, so a program that keeps making the same mistaken call
    // logs it once rather than on every call.
    platform::LogOnce(call, "Registry: %s on a key opened without the access it needs (0x%x of 0x%x)", call,
                      static_cast<unsigned>(needed), static_cast<unsigned>(out->access));
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Splits a sub-key path at '\' and '/', dropping empty parts.
std::vector<std::string> SplitPath(LPCSTR sub) {
  // A null sub-key yields no parts, so the result of the join is the base key itself.
  std::vector<std::string> parts;
  if (!sub) return parts;
  std::string cur;
  // Example: "Software\\\\Foo/Bar\\" becomes {"Software","Foo","Bar"}, because doubled and
  // trailing separators produce empty parts that are dropped.
  for (const char* p = sub;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur.push_back(*p);
    }
  }
  return parts;
}

std::vector<std::string> Join(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies value data the way RegQueryValueEx and RegEnumValue hand it out.
LONG CopyData(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // The type is reported even when only the size is being asked for.
  if (lpType) *lpType = v.type;
  DWORD size = static_cast<DWORD>(v.data.size());
  // With no buffer the call is a size query: it reports the byte count and succeeds.
  if (!lpData) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (!lpcbData) return ERROR_INVALID_PARAMETER;
  // Too small a buffer gets the needed size back and is left untouched, so the caller can retry
  // with a buffer of that size.
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v.data.data(), size);
  // A text stored without its terminating zero gets one when there is room,
  // so a caller that treats the buffer as a C string stays inside it.
  if (IsTextType(v.type) && (size == 0 || v.data.back() != 0) && *lpcbData > size) lpData[size] = 0;
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// Copies a name into a character buffer; ERROR_MORE_DATA leaves *cch as it was.
LONG CopyName(const std::string& name, LPSTR buf, LPDWORD cch) {
  // The count in *cch includes room for the terminating zero, while on success it is set to the
  // length without it.
  if (!buf || !cch) return ERROR_INVALID_PARAMETER;
  // Example: for the name "Run", *cch of 3 gives ERROR_MORE_DATA, while 4 copies 4 bytes and sets
  // *cch to 3.
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buf, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // The output handle is cleared first so every failure path leaves it null.
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  OpenKey base;
  LONG r = Resolve(hKey, &base);
  if (r != ERROR_SUCCESS) return r;
  OpenKey key;
  key.hive = base.hive;
  key.path = Join(base.path, SplitPath(lpSubKey));
  // Access is recorded as requested and is only checked when a later call uses the new handle.
  key.access = MapGenericAccess(samDesired);
  // The depth limit is checked before anything is written, so a refused path creates none of its
  // levels.
  if (key.path.size() > platform::registry::kMaxKeyDepth) {
    platform::Log("Registry: key of %zu levels refused (at most %zu)", key.path.size(), platform::registry::kMaxKeyDepth);
    return ERROR_BADKEY;
  }

  bool created = false;
  // Looking in a snapshot first means opening an existing key commits nothing to the store.
  if (!FindPath(*Snapshot(key.hive), key.path)) {
    r = Mutate(key.hive, [&](Key& root, bool* changed) -> LONG {
      // The base is looked up again inside the mutation because the hive may have changed since
      // the snapshot; if it has gone, nothing is created.
      Key* k = FindPath(root, base.path);
      if (!k) return ERROR_KEY_DELETED;
      for (size_t i = base.path.size(); i < key.path.size(); ++i) {
        bool added = false;
        // AddSubkey yields the existing child or a new one and reports which, so a key created by
        // someone else in the meantime is opened rather than duplicated.
        k = k->AddSubkey(key.path[i], &added);
        created = created || added;
      }
      *changed = created;
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, phkResult,
                         nullptr);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  OpenKey base;
  LONG r = Resolve(hKey, &base);
  if (r != ERROR_SUCCESS) return r;
  // One snapshot serves both lookups, so they see the same state of the hive.
  auto root = Snapshot(base.hive);
  // A handle whose own key is gone reports ERROR_KEY_DELETED, while a missing sub-key below a live
  // key reports ERROR_FILE_NOT_FOUND.
  if (!FindPath(*root, base.path)) return ERROR_KEY_DELETED;
  OpenKey key;
  key.hive = base.hive;
  key.path = Join(base.path, SplitPath(lpSubKey));
  key.access = MapGenericAccess(samDesired);
  if (!FindPath(*root, key.path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

LSTATUS RegCloseKey(HKEY hKey) {
  Hive hive;
  // Closing a predefined root always succeeds and changes nothing, since roots are never entered
  // in the map.
  if (RootOf(hKey, &hive)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(g_handleMutex);
    // erase returns the number removed, so an unknown or already closed handle gives
    // ERROR_INVALID_HANDLE.
    if (!Handles().erase(reinterpret_cast<uintptr_t>(hKey))) return ERROR_INVALID_HANDLE;
  }
  // Watches are registered under the handle id and are ended after the lock is released, so a
  // closed handle leaves no watch behind.
  platform::registry::EndWatches(reinterpret_cast<uintptr_t>(hKey));
  return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_NOTIFY, "RegNotifyChangeKeyValue", &key);
  if (r != ERROR_SUCCESS) return r;
  constexpr DWORD kKnown = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                           REG_NOTIFY_CHANGE_SECURITY | REG_NOTIFY_THREAD_AGNOSTIC;
  // Unknown filter bits are refused, and an asynchronous request must name an event to signal.
  if ((dwNotifyFilter & ~kKnown) || (fAsynchronous && !hEvent)) return ERROR_INVALID_PARAMETER;
  platform::registry::Watch w;
  w.handle = reinterpret_cast<uintptr_t>(hKey);
  w.hive = key.hive;
  w.path = key.path;
  w.subtree = bWatchSubtree != FALSE;
  w.filter = dwNotifyFilter;
  w.event = hEvent;
  // An asynchronous watch returns at once and signals the event later; a synchronous one blocks in
  // WaitForChange until a matching change.
  return fAsynchronous ? platform::registry::AddWatch(w) : platform::registry::WaitForChange(w);
}

LSTATUS RegFlushKey(HKEY hKey) {
  OpenKey key;
  // Every change is committed by Mutate when it is made, so flushing only has to report whether
  // the handle is valid.
  return Resolve(hKey, &key);
}

namespace {

// Deletes parent\name; with whole, everything below it too.
LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool whole) {
  OpenKey base;
  LONG r = Resolve(hKey, &base);
  if (r != ERROR_SUCCESS) return r;
  // An empty sub-key leaves the path equal to the handle's own key, so that key itself is the one
  // deleted.
  std::vector<std::string> path = Join(base.path, SplitPath(lpSubKey));
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root stays
  return Mutate(base.hive, [&](Key& root, bool* changed) -> LONG {
    std::vector<std::string> parentPath(path.begin(), path.end() - 1);
    Key* parent = FindPath(root, parentPath);
    Key* k = parent ? parent->FindSubkey(path.back()) : nullptr;
    // The errors tell a missing sub-key under a live key apart from a handle whose own key has
    // been removed.
    if (!k) return FindPath(root, base.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    // Without whole, a key that still has sub-keys is refused; values alone do not block the
    // delete.
    if (!whole && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    auto& subs = parent->subkeys;
    // The entry is found by identity of the pointer it holds, so it erases exactly the key found,
    // whatever its name's spelling.
    subs.erase(std::find_if(subs.begin(), subs.end(), [&](const auto& p) { return p.get() == k; }));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // A null sub-key is refused here, whereas an empty string deletes the handle's own key through
  // DeleteKey.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

// samDesired and the reserved argument are ignored; the delete runs as RegDeleteKeyA does.
LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) { return RegDeleteKeyA(hKey, lpSubKey); }

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  // Only a non-empty sub-key deletes a whole sub-tree; null or "" falls through to emptying the
  // handle's own key.
  if (lpSubKey && *lpSubKey) return DeleteKey(hKey, lpSubKey, true);
  // No sub-key: empty hKey's own key, which itself stays.
  OpenKey base;
  LONG r = Resolve(hKey, &base);
  if (r != ERROR_SUCCESS) return r;
  return Mutate(base.hive, [&](Key& root, bool* changed) -> LONG {
    Key* k = FindPath(root, base.path);
    if (!k) return ERROR_KEY_DELETED;
    *changed = !k->subkeys.empty() || !k->values.empty();
    k->subkeys.clear();
    k->values.clear();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_ENUMERATE_SUB_KEYS, "RegEnumKeyEx", &key);
  if (r != ERROR_SUCCESS) return r;
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  FILETIME written;
  // The last-write time comes from the snapshot of the whole hive, so every key in one hive
  // reports the same time.
  auto root = Snapshot(key.hive, &written);
  const Key* k = FindPath(*root, key.path);
  if (!k) return ERROR_KEY_DELETED;
  // Indices follow the order of the sub-key list; they can shift between calls if another writer
  // adds or removes keys.
  if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  r = CopyName(k->subkeys[dwIndex]->name, lpName, lpcchName);
  if (r != ERROR_SUCCESS) return r;
  if (lpcchClass) {
    // Keys carry no class, so any class buffer gets an empty string and a length of 0.
    if (lpClass && *lpcchClass > 0) lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = written;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // cchName is passed by address of this local copy, so the caller's value is never written back.
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_QUERY_VALUE, "RegQueryInfoKey", &key);
  if (r != ERROR_SUCCESS) return r;
  FILETIME written;
  auto root = Snapshot(key.hive, &written);
  const Key* k = FindPath(*root, key.path);
  if (!k) return ERROR_KEY_DELETED;
  size_t maxSub = 0, maxName = 0, maxData = 0;
  // The maxima are lengths in characters without the terminating zero, taken over the direct
  // sub-keys and values only.
  for (const auto& s : k->subkeys) maxSub = std::max(maxSub, s->name.size());
  for (const auto& v : k->values) {
    maxName = std::max(maxName, v.name.size());
    maxData = std::max(maxData, v.data.size());
  }
  if (lpcchClass) {
    if (lpClass && *lpcchClass > 0) lpClass[0] = '\0';
    *lpcchClass = 0;
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k->subkeys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSub);
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(k->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
  if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = written;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_QUERY_VALUE, "RegQueryValueEx", &key);
  if (r != ERROR_SUCCESS) return r;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto root = Snapshot(key.hive);
  const Key* k = FindPath(*root, key.path);
  if (!k) return ERROR_KEY_DELETED;
  // A null value name addresses the key's default value, stored under the empty name.
  const Value* v = k->FindValue(lpValueName ? lpValueName : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_SET_VALUE, "RegSetValueEx", &key);
  if (r != ERROR_SUCCESS) return r;
  // A non-zero size with no data pointer is refused before anything is committed.
  if (cbData && !lpData) return ERROR_NOACCESS;
  Value v;
  v.name = lpValueName ? lpValueName : "";
  v.type = dwType;
  // The value is built outside the mutation, so the locked part only compares and assigns.
  if (cbData) v.data.assign(lpData, lpData + cbData);
  return Mutate(key.hive, [&](Key& root, bool* changed) -> LONG {
    Key* k = FindPath(root, key.path);
    if (!k) return ERROR_KEY_DELETED;
    if (Value* old = k->FindValue(v.name)) {
      // Same data: nothing to commit. The name keeps its first spelling.
      if (old->type == v.type && old->data == v.data) return ERROR_SUCCESS;
      old->type = v.type;
      old->data = v.data;
    } else {
      k->values.push_back(v);
    }
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_SET_VALUE, "RegDeleteValue", &key);
  if (r != ERROR_SUCCESS) return r;
  std::string name = lpValueName ? lpValueName : "";
  return Mutate(key.hive, [&](Key& root, bool* changed) -> LONG {
    Key* k = FindPath(root, key.path);
    if (!k) return ERROR_KEY_DELETED;
    Value* v = k->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // The index is worked out from the value's position within the contiguous value list.
    k->values.erase(k->values.begin() + (v - k->values.data()));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  OpenKey key;
  LONG r = ResolveFor(hKey, KEY_QUERY_VALUE, "RegEnumValue", &key);
  if (r != ERROR_SUCCESS) return r;
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  auto root = Snapshot(key.hive);
  const Key* k = FindPath(*root, key.path);
  if (!k) return ERROR_KEY_DELETED;
  if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[dwIndex];
  // The name is copied before the data, so if the data buffer is too small the name has already
  // been written.
  r = CopyName(v.name, lpValueName, lpcchValueName);
  if (r != ERROR_SUCCESS) return r;
  return CopyData(v, lpType, lpData, lpcbData);
}

// ---------------------------------------------------------------------------
// Security helpers
// ---------------------------------------------------------------------------

namespace {

// Holds a revision, a sub-authority count, the six-byte identifier authority and room for up to
// eight sub-authorities.
struct Sid {
  BYTE revision;
  BYTE count;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD sub[8];
};

bool SidIs(const Sid* s, BYTE authority, std::initializer_list<DWORD> subs) {
  static const BYTE zeros[5] = {0, 0, 0, 0, 0};
  // Only an authority whose first five bytes are zero can match, with its last byte equal to the
  // given number.
  if (std::memcmp(s->authority.Value, zeros, 5) != 0 || s->authority.Value[5] != authority) return false;
  // The count must match exactly and only the first count entries are compared, so unused slots
  // never affect a match.
  if (s->count != subs.size()) return false;
  return std::equal(subs.begin(), subs.end(), s->sub);
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The revision is always 1; the caller owns the result and releases it with FreeSid.
  Sid* s = new Sid{1, nSubAuthorityCount, *pIdentifierAuthority, {s0, s1, s2, s3, s4, s5, s6, s7}};
  // Slots beyond the requested count are zeroed so the struct keeps no leftover argument values.
  std::fill(s->sub + nSubAuthorityCount, s->sub + 8, 0u);
  *pSid = s;
  return TRUE;
}

// The token argument is ignored; the answer depends only on the SID and the process's effective
// user.
BOOL CheckTokenMembership(HANDLE, PSID SidToCheck, PBOOL IsMember) {
  if (!SidToCheck || !IsMember) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Sid* s = static_cast<const Sid*>(SidToCheck);
  bool member = false;
  // The authority-1 SID with the single sub-authority 0 and the built-in users group always match.
  if (SidIs(s, 1, {0})) {
    member = true;  // everyone
  } else if (SidIs(s, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS})) {
    member = true;
  } else if (SidIs(s, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS})) {
    // The built-in administrators group matches only when the effective user id is 0; any other
    // SID is reported as not a member.
    member = geteuid() == 0;
  }
  *IsMember = member ? TRUE : FALSE;
  return TRUE;
}

PVOID FreeSid(PSID pSid) {
  // The pointer must come from AllocateAndInitializeSid; deleting null does nothing.
  delete static_cast<Sid*>(pSid);
  return nullptr;
}
