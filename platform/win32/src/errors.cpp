// The last-error slot, the errno mapping and the system's texts, the
// result-code name table and the debugger output.
//
// The table is keyed by numeric value only, so it needs none of the other
// families' headers: Direct3D and D3DX codes live in facility 0x876,
// DirectSound in 0x878, Win32 codes in facility 7 (or bare, below 0x10000).
#include "win32/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

thread_local DWORD t_lastError = 0;

struct ErrorName {
  uint32_t code;
  const char* name;
};

constexpr uint32_t D3dCode(uint32_t code) { return 0x88760000u | code; }
constexpr uint32_t DsCode(uint32_t code) { return 0x88780000u | code; }

// HRESULTs. Where two platform names share one value (DSERR_GENERIC is
// E_FAIL, DSERR_INVALIDPARAM is E_INVALIDARG ...), the COM name is listed,
// as the platform's own lookup does.
constexpr ErrorName kResults[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x8000FFFFu, "E_UNEXPECTED"},
    {0x80004001u, "E_NOTIMPL"},
    {0x80004002u, "E_NOINTERFACE"},
    {0x80004003u, "E_POINTER"},
    {0x80004004u, "E_ABORT"},
    {0x80004005u, "E_FAIL"},
    {0x8000000Au, "E_PENDING"},
    {0x80070005u, "E_ACCESSDENIED"},
    {0x80070006u, "E_HANDLE"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x80040110u, "CLASS_E_NOAGGREGATION"},
    {0x80040154u, "REGDB_E_CLASSNOTREG"},
    {0x800401F0u, "CO_E_NOTINITIALIZED"},
    // Direct3D 9
    {D3dCode(380), "D3DERR_OUTOFVIDEOMEMORY"},
    {D3dCode(2072), "D3DERR_WRONGTEXTUREFORMAT"},
    {D3dCode(2073), "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {D3dCode(2074), "D3DERR_UNSUPPORTEDCOLORARG"},
    {D3dCode(2075), "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {D3dCode(2076), "D3DERR_UNSUPPORTEDALPHAARG"},
    {D3dCode(2077), "D3DERR_TOOMANYOPERATIONS"},
    {D3dCode(2078), "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {D3dCode(2079), "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {D3dCode(2081), "D3DERR_CONFLICTINGRENDERSTATE"},
    {D3dCode(2082), "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {D3dCode(2086), "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {D3dCode(2087), "D3DERR_DRIVERINTERNALERROR"},
    {D3dCode(2150), "D3DERR_NOTFOUND"},
    {D3dCode(2151), "D3DERR_MOREDATA"},
    {D3dCode(2152), "D3DERR_DEVICELOST"},
    {D3dCode(2153), "D3DERR_DEVICENOTRESET"},
    {D3dCode(2154), "D3DERR_NOTAVAILABLE"},
    {D3dCode(2155), "D3DERR_INVALIDDEVICE"},
    {D3dCode(2156), "D3DERR_INVALIDCALL"},
    {D3dCode(2157), "D3DERR_DRIVERINVALIDCALL"},
    {D3dCode(2158), "D3DERR_WASSTILLDRAWING"},
    {D3dCode(2160), "D3DERR_DEVICEREMOVED"},
    {D3dCode(2164), "D3DERR_DEVICEHUNG"},
    {0x0876086Fu, "D3DOK_NOAUTOGEN"},
    // D3DX
    {D3dCode(2900), "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {D3dCode(2901), "D3DXERR_INVALIDMESH"},
    {D3dCode(2902), "D3DXERR_CANNOTATTRSORT"},
    {D3dCode(2903), "D3DXERR_SKINNINGNOTSUPPORTED"},
    {D3dCode(2904), "D3DXERR_TOOMANYINFLUENCES"},
    {D3dCode(2905), "D3DXERR_INVALIDDATA"},
    {D3dCode(2906), "D3DXERR_LOADEDMESHASNODATA"},
    {D3dCode(2907), "D3DXERR_DUPLICATENAMEDFRAGMENT"},
    {D3dCode(2908), "D3DXERR_CANNOTREMOVELASTITEM"},
    // DirectSound
    {0x0878000Au, "DS_NO_VIRTUALIZATION"},
    {0x08780014u, "DS_INCOMPLETE"},
    {DsCode(10), "DSERR_ALLOCATED"},
    {DsCode(30), "DSERR_CONTROLUNAVAIL"},
    {DsCode(50), "DSERR_INVALIDCALL"},
    {DsCode(70), "DSERR_PRIOLEVELNEEDED"},
    {DsCode(100), "DSERR_BADFORMAT"},
    {DsCode(120), "DSERR_NODRIVER"},
    {DsCode(130), "DSERR_ALREADYINITIALIZED"},
    {DsCode(150), "DSERR_BUFFERLOST"},
    {DsCode(160), "DSERR_OTHERAPPHASPRIO"},
    {DsCode(170), "DSERR_UNINITIALIZED"},
    {DsCode(180), "DSERR_BUFFERTOOSMALL"},
    {DsCode(190), "DSERR_DS8_REQUIRED"},
    {DsCode(200), "DSERR_SENDLOOP"},
    {DsCode(210), "DSERR_BADSENDBUFFERGUID"},
    {DsCode(220), "DSERR_FXUNAVAILABLE"},
    {DsCode(4449), "DSERR_OBJECTNOTFOUND"},
};

// Win32 error codes (GetLastError values, registry and wait results).
constexpr ErrorName kWin32[] = {
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {4, "ERROR_TOO_MANY_OPEN_FILES"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {12, "ERROR_INVALID_ACCESS"},
    {13, "ERROR_INVALID_DATA"},
    {14, "ERROR_OUTOFMEMORY"},
    {18, "ERROR_NO_MORE_FILES"},
    {19, "ERROR_WRITE_PROTECT"},
    {24, "ERROR_BAD_LENGTH"},
    {29, "ERROR_WRITE_FAULT"},
    {30, "ERROR_READ_FAULT"},
    {31, "ERROR_GEN_FAILURE"},
    {32, "ERROR_SHARING_VIOLATION"},
    {38, "ERROR_HANDLE_EOF"},
    {50, "ERROR_NOT_SUPPORTED"},
    {80, "ERROR_FILE_EXISTS"},
    {87, "ERROR_INVALID_PARAMETER"},
    {109, "ERROR_BROKEN_PIPE"},
    {112, "ERROR_DISK_FULL"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {123, "ERROR_INVALID_NAME"},
    {126, "ERROR_MOD_NOT_FOUND"},
    {127, "ERROR_PROC_NOT_FOUND"},
    {131, "ERROR_NEGATIVE_SEEK"},
    {145, "ERROR_DIR_NOT_EMPTY"},
    {161, "ERROR_BAD_PATHNAME"},
    {183, "ERROR_ALREADY_EXISTS"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {203, "ERROR_ENVVAR_NOT_FOUND"},
    {206, "ERROR_FILENAME_EXCED_RANGE"},
    {223, "ERROR_FILE_TOO_LARGE"},
    {234, "ERROR_MORE_DATA"},
    {258, "WAIT_TIMEOUT"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {267, "ERROR_DIRECTORY"},
    {288, "ERROR_NOT_OWNER"},
    {298, "ERROR_TOO_MANY_POSTS"},
    {299, "ERROR_PARTIAL_COPY"},
    {317, "ERROR_MR_MID_NOT_FOUND"},
    {997, "ERROR_IO_PENDING"},
    {998, "ERROR_NOACCESS"},
    {1004, "ERROR_INVALID_FLAGS"},
    {1009, "ERROR_BADDB"},
    {1010, "ERROR_BADKEY"},
    {1011, "ERROR_CANTOPEN"},
    {1012, "ERROR_CANTREAD"},
    {1013, "ERROR_CANTWRITE"},
    {1015, "ERROR_REGISTRY_CORRUPT"},
    {1018, "ERROR_KEY_DELETED"},
    {1113, "ERROR_NO_UNICODE_TRANSLATION"},
    {1150, "ERROR_OLD_WIN_VERSION"},
    {1168, "ERROR_NOT_FOUND"},
    {1223, "ERROR_CANCELLED"},
    {1295, "ERROR_DISK_QUOTA_EXCEEDED"},
    {1314, "ERROR_PRIVILEGE_NOT_HELD"},
    {1400, "ERROR_INVALID_WINDOW_HANDLE"},
    {1410, "ERROR_CLASS_ALREADY_EXISTS"},
    {1411, "ERROR_CLASS_DOES_NOT_EXIST"},
    {1460, "ERROR_TIMEOUT"},
    {1812, "ERROR_RESOURCE_DATA_NOT_FOUND"},
    {1813, "ERROR_RESOURCE_TYPE_NOT_FOUND"},
    {1814, "ERROR_RESOURCE_NAME_NOT_FOUND"},
};

// The system's failures (errno values) and the Win32 codes the layer reports
// them as: the one mapping of the layer, read both ways. ErrorFromErrno
// gives the code of an errno's first row; FormatMessage gives a code the
// text of its first row's errno. A row whose errno came earlier only gives a
// code its text (ERROR_ALREADY_EXISTS, ERROR_OUTOFMEMORY ...).
struct ErrorReason {
  DWORD code;
  int error;
};
constexpr ErrorReason kReasons[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOTDIR},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_ACCESS_DENIED, EPERM},
    {ERROR_ACCESS_DENIED, EISDIR},
    {ERROR_ACCESS_DENIED, ELOOP},  // a symbolic link where a file is refused one
    {ERROR_ACCESS_DENIED, ENXIO},  // a FIFO without a reader, a device without a driver
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_DISK_QUOTA_EXCEEDED, EDQUOT},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_TOO_MANY_OPEN_FILES, ENFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_TIMEOUT, ETIMEDOUT},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
};

const char* Find(const ErrorName* begin, const ErrorName* end, uint32_t code) {
  const ErrorName* it = std::find_if(begin, end, [code](const ErrorName& e) { return e.code == code; });
  return it == end ? nullptr : it->name;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

namespace platform {

DWORD ErrorFromErrno(int error, bool pathMissing) {
  if (error == ENOENT && pathMissing) return ERROR_PATH_NOT_FOUND;
  for (const ErrorReason& reason : kReasons) {
    if (reason.error == error) return reason.code;
  }
  return ERROR_GEN_FAILURE;
}

DWORD WriteErrorFromErrno(int error) {
  if (error == EIO) return ERROR_WRITE_FAULT;
  const DWORD code = ErrorFromErrno(error, true);
  return code == ERROR_GEN_FAILURE ? ERROR_CANTWRITE : code;
}

const char* FindErrorName(HRESULT hr) {
  const uint32_t code = static_cast<uint32_t>(hr);
  if (const char* name = Find(std::begin(kResults), std::end(kResults), code)) return name;
  // Plain Win32 codes, and Win32 codes wrapped as HRESULTs (facility 7).
  if (code < 0x10000u) return Find(std::begin(kWin32), std::end(kWin32), code);
  if ((code & 0xFFFF0000u) == 0x80070000u) return Find(std::begin(kWin32), std::end(kWin32), code & 0xFFFFu);
  return nullptr;
}

}  // namespace platform

const char* DXGetErrorStringA(HRESULT hr) {
  if (const char* name = platform::FindErrorName(hr)) return name;
  thread_local char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
  constexpr DWORD kKnown = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & ~kKnown) || !lpBuffer || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const ErrorReason* reason = std::find_if(std::begin(kReasons), std::end(kReasons),
                                           [dwMessageId](const ErrorReason& r) { return r.code == dwMessageId; });
  if (reason == std::end(kReasons)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Each text is one line: with a width limit it goes without the line
  // break system messages end with.
  char text[256];
  std::snprintf(text, sizeof text, "%s%s", std::strerror(reason->error),
                (dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) ? "" : "\r\n");
  const size_t length = std::strlen(text);
  if (length + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, text, length + 1);
  return static_cast<DWORD>(length);
}

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  std::fputs(lpOutputString, stderr);
  std::fflush(stderr);
}
