/*
 * Keeps one process-wide DirectInput holder and one system-mouse holder behind function-local
 * static pointers, which the getters fill on their first call. GetDirectInputMouse goes through
 * GetDirectInput, so the DirectInput interface exists before the mouse device is created from it.
 * A failed creation still stores a holder with a null interface, so the getters never return null.
 * A static ExitRelease, registered by either getter, and ReleaseDirectInput both delete the mouse
 * holder before the DirectInput holder, and each holder's destructor releases its interface
 * through Replace(nullptr). ReadAndAccumulate polls the device's current state and adds its axes
 * to the holder's totals.
 */
#include "DirectInputMouse.h"

#include "D3DApplication.h"
#include "Log.h"

namespace {

// Built on first use, destroyed at exit in the reverse order: the mouse
// holder (built after the DirectInput holder) goes first.
DirectInputHolder*& DirectInputSlot() {
  static DirectInputHolder* holder = nullptr;
  return holder;
}
DirectInputMouseHolder*& MouseSlot() {
  static DirectInputMouseHolder* holder = nullptr;
  return holder;
}

struct ExitRelease {
  ~ExitRelease() {
    delete MouseSlot();
    MouseSlot() = nullptr;
    delete DirectInputSlot();
    DirectInputSlot() = nullptr;
  }
};

// Constructed on the first getter call, so its destructor runs at normal exit; because each slot
// is reset to null after its delete, a ReleaseDirectInput called earlier leaves it nothing to free
// twice.
void EnsureExitRelease() { static ExitRelease release; }

IDirectInput8A* CreateDirectInput() {
  IDirectInput8A* directInput = nullptr;
  if (FAILED(DirectInput8Create(g_hInstance, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&directInput),
                                nullptr))) {
    LogMessage(GetProgramLog(), "Failed to create DirectInput8\n");
    return nullptr;
  }
  return directInput;
}

}  // namespace

DirectInputHolder::~DirectInputHolder() { Replace(nullptr); }

void DirectInputHolder::Replace(IDirectInput8A* directInput) {
  // The holder owns one reference: the old interface is released before the new one is stored, and
  // null just empties the holder.
  if (pDirectInput) pDirectInput->Release();
  pDirectInput = directInput;
}

DirectInputMouseHolder::~DirectInputMouseHolder() { Replace(nullptr); }

void DirectInputMouseHolder::Replace(IDirectInputDevice8A* device) {
  if (pDevice) pDevice->Release();
  pDevice = device;
}

bool DirectInputMouseHolder::ReadAndAccumulate(DIMOUSESTATE* state) {
  if (!pDevice) return false;
  DIMOUSESTATE read{};
  // Reading into a local means *state is written only after a successful read.
  if (FAILED(pDevice->GetDeviceState(sizeof read, &read))) return false;
  nTotalX += read.lX;
  nTotalY += read.lY;
  nTotalWheel += read.lZ;
  if (state) *state = read;
  return true;
}

DirectInputHolder* GetDirectInput() {
  EnsureExitRelease();
  if (!DirectInputSlot()) {
    auto* holder = new DirectInputHolder();
    holder->Replace(CreateDirectInput());
    DirectInputSlot() = holder;
  }
  return DirectInputSlot();
}

DirectInputMouseHolder* GetDirectInputMouse() {
  EnsureExitRelease();
  if (!MouseSlot()) {
    auto* holder = new DirectInputMouseHolder();
    // A missing DirectInput interface or a failed CreateDevice still stores the holder with a null
    // device, so later calls return it without trying again.
    if (IDirectInput8A* directInput = GetDirectInput()->pDirectInput) {
      IDirectInputDevice8A* device = nullptr;
      if (SUCCEEDED(directInput->CreateDevice(GUID_SysMouse, &device, nullptr)) && device) {
        // c_dfDIMouse is the data format of the DIMOUSESTATE that ReadAndAccumulate reads.
        device->SetDataFormat(&c_dfDIMouse);
        holder->Replace(device);
      }
    }
    MouseSlot() = holder;
  }
  return MouseSlot();
}

void ReleaseDirectInput() {
  delete MouseSlot();
  MouseSlot() = nullptr;
  delete DirectInputSlot();
  DirectInputSlot() = nullptr;
}
