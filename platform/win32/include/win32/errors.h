// The calling thread's last-error value and the table of symbolic names for
// result codes (HRESULTs of Direct3D, D3DX, DirectSound and COM, and Win32
// error codes), so every family can log a failure by name.
#pragma once

#include "win32/base.h"

// Win32 error codes used by the kernel functions beyond those of base.h.
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_INVALID_ACCESS
#define ERROR_INVALID_ACCESS 12L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_OLD_WIN_VERSION
#define ERROR_OLD_WIN_VERSION 1150L
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

// Last error of the calling thread (0 in a new thread).
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Symbolic name of a result code, e.g. "D3DERR_DEVICELOST", "DSERR_BUFFERLOST",
// "E_FAIL", "ERROR_FILE_NOT_FOUND". Accepts HRESULTs and plain Win32 error
// codes (0 and 1 read as S_OK and S_FALSE); a Win32 code wrapped by
// HRESULT_FROM_WIN32 gives the Win32 name. An unknown code gives its value as
// "0x%08X" (in a per-thread buffer valid until the next call on that thread).
// Never returns null.
const char* DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA

namespace platform {

// The same lookup; nullptr when the code is not in the table.
const char* FindErrorName(HRESULT hr);

}  // namespace platform

// The debugger output: the text goes to standard error as it is, where a
// debugger or the terminal that started the program shows it.
void OutputDebugStringA(LPCSTR lpOutputString);
