// Registry (advapi subset) over a file-backed store, and the small security
// helpers that answer "is the user an administrator".
//
// Sections: roots and types, access rights, key functions, value functions,
// security helpers, store controls for the layer and its tests.
//
// Each root (hive) is one text file in the registry folder: $BQ_REGISTRY_DIR
// when set, else $XDG_CONFIG_HOME/torvelline/registry (~/.config/... when
// XDG_CONFIG_HOME is unset). Every change is read-modify-written under an
// exclusive lock and lands by an atomic rename, so concurrent writers in
// several processes lose nothing and a crash leaves the old or the new file.
// Handles name a key path; reads always see the latest committed file.
// Key names compare without regard to case; '\' and '/' both separate keys.
// All functions may be called from any thread.
#pragma once

#include "win32/base.h"

// ---------------------------------------------------------------------------
// Roots and value types
// ---------------------------------------------------------------------------

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)((LONG)0x80000004))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// ---------------------------------------------------------------------------
// Access rights
// ---------------------------------------------------------------------------

typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef BOOL* PBOOL;

#ifndef DELETE
#define DELETE 0x00010000L
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000L
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000L
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// Creates root\lpSubKey and any missing keys above it, or opens it when it
// exists; *lpdwDisposition says which. The class, options and security
// attributes are accepted and not stored.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. An empty
// or null sub-key gives a new handle to hKey's own key.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);

LSTATUS RegCloseKey(HKEY hKey);

// Every change is already durable when the call that made it returns.
LSTATUS RegFlushKey(HKEY hKey);

// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD Reserved);
// Deletes a key with everything below it; a null sub-key empties hKey's key.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// Sub-keys are listed in creation order.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);

// Asynchronous: sets hEvent once, at the first change after the call to the
// key's values (REG_NOTIFY_CHANGE_LAST_SET) or sub-key names
// (REG_NOTIFY_CHANGE_NAME), below it too with bWatchSubtree; re-arm after
// each signal. Changes made by this process signal before the changing call
// returns, those of other processes within a fraction of a second. Closing
// hKey signals too. Synchronous: returns when such a change happened.
// Needs KEY_NOTIFY access.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous);

// ---------------------------------------------------------------------------
// Values (data is kept as the typed bytes given; a null or empty name is the
// key's default value)
// ---------------------------------------------------------------------------

// lpData null: the size only. A short buffer: ERROR_MORE_DATA with the size
// needed. String data stored without its terminating zero gets one appended
// when the buffer has room for it (not counted in *lpcbData).
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Values are listed in creation order.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

#define RegCreateKeyEx RegCreateKeyExA
#define RegCreateKey RegCreateKeyA
#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteKeyEx RegDeleteKeyExA
#define RegDeleteTree RegDeleteTreeA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumKey RegEnumKeyA
#define RegQueryInfoKey RegQueryInfoKeyA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegEnumValue RegEnumValueA

// ---------------------------------------------------------------------------
// Security helpers: the only question asked is membership of the built-in
// administrators group, which on this system means running as root.
// ---------------------------------------------------------------------------

typedef void* PSID;
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SECURITY_NULL_SID_AUTHORITY {0, 0, 0, 0, 0, 0}
#define SECURITY_WORLD_SID_AUTHORITY {0, 0, 0, 0, 0, 1}
#define SECURITY_NT_AUTHORITY {0, 0, 0, 0, 0, 5}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
// A null token means the calling process: a member of the administrators
// group when its effective user is root.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
// Returns null on success.
PVOID FreeSid(PSID pSid);

// ---------------------------------------------------------------------------
// Store controls (layer and tests)
// ---------------------------------------------------------------------------
#ifdef __cplusplus
#include <string>

namespace platform {

// The folder that holds the hive files, from the environment at this moment.
std::string RegistryFolder();

// Called by a writer after half of a hive's temporary file is written and
// before the rest, the flush and the rename: lets a test stop or kill a
// writer in the middle of a write. nullptr removes the hook.
using RegistryWriteHook = void (*)();
void SetRegistryWriteHook(RegistryWriteHook hook);

// Holds back every registry change this thread makes while the object lives
// and commits them with Commit(): each hive touched is then written once,
// with all of its changes, so that no reader and no crash ever sees a part
// of them. The hive stays locked against other writers (in any process)
// until Commit or the end of the object; an object that ends without Commit
// drops the changes. Calls on this thread read the held changes back. A
// transaction begun inside another joins it (the outer one commits).
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // Writes the held changes; ERROR_SUCCESS, or the error of the write that
  // failed (that hive then keeps its previous content). Later changes on
  // this thread go straight to the store again.
  LONG Commit();

 private:
  bool m_bOuter = false;
};

}  // namespace platform
#endif
