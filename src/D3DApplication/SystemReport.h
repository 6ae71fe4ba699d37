// The system report helpers that are not members of the framework class (see
// D3DApplication.h for LogDeviceCaps, the format lists and GetVideoMemory).
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>

// "D3DFMT_<name>" of a format, "UNKNOWN FORMAT" for one not in the table.
const char* GetD3DFormatName(D3DFORMAT format);

// The identifier block of an adapter in the program log.
void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier);

// Bytes of video memory of the adapter driving the monitor, in 64 bits;
// S_OK when found, else E_FAIL with 0.
HRESULT GetVideoMemorySize(HMONITOR monitor, uint64_t* bytes);
// DirectDraw's figure for video memory (0 when it has none).
uint64_t GetDirectDrawVideoMemory();
