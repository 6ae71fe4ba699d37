// The process-wide DirectInput object and the system mouse, created on first
// use and released at program exit (device first). The free-flight camera
// reads relative movement from the mouse and adds it to the totals.
#pragma once

#include <dinput.h>

#include <cstdint>

struct DirectInputHolder {
  IDirectInput8A* pDirectInput = nullptr;  // null when creation failed
  DirectInputHolder() = default;
  DirectInputHolder(const DirectInputHolder&) = delete;
  DirectInputHolder& operator=(const DirectInputHolder&) = delete;
  ~DirectInputHolder();
  // Takes another interface, releasing the one held.
  void Replace(IDirectInput8A* directInput);
};

struct DirectInputMouseHolder {
  IDirectInputDevice8A* pDevice = nullptr;  // null when there is no mouse
  int32_t nTotalX = 0;
  int32_t nTotalY = 0;
  int32_t nTotalWheel = 0;
  int32_t nSpare = 0;
  DirectInputMouseHolder() = default;
  DirectInputMouseHolder(const DirectInputMouseHolder&) = delete;
  DirectInputMouseHolder& operator=(const DirectInputMouseHolder&) = delete;
  ~DirectInputMouseHolder();
  void Replace(IDirectInputDevice8A* device);
  // Reads one 16-byte mouse state and adds its movement to the totals; a
  // failed read leaves them unchanged. False without a device or on failure.
  bool ReadAndAccumulate(DIMOUSESTATE* state = nullptr);
};

// The holders, created on first use (never null; the interfaces may be).
DirectInputHolder* GetDirectInput();
DirectInputMouseHolder* GetDirectInputMouse();

// Releases both holders' interfaces now (device first); the next call of
// the getters creates them again. Tests use it between cases.
void ReleaseDirectInput();
