// Small helpers shared by the sound sources of this library.
#pragma once

#include <dsound.h>
#include <win32/errors.h>

namespace sound_internal {

// The engine's y axis is up; the sound layer's z axis is.
inline D3DVECTOR SwapYZ(const D3DVECTOR& v) { return D3DVECTOR{v.x, v.z, v.y}; }

inline const char* ErrorName(HRESULT hr) { return DXGetErrorStringA(hr); }

}  // namespace sound_internal
