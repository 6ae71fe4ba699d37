// DirectInput 8 over the window layer: the system mouse reads the relative
// motion the layer gathers (SDL relative motion, or injected motion) and the
// button state; the system keyboard reads the key state.

#include "dinput.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/log.h"
#include "platform/window_host.h"
#include "win32/window.h"

namespace {

// Object lists of the standard formats; the device only looks at the sizes.
DIOBJECTDATAFORMAT g_mouseObjects[] = {
    {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 14, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, 15, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

// One object at offset 0; the format's 256 bytes cover every DIK code.
DIOBJECTDATAFORMAT g_keyboardObject = {&GUID_Key, 0, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};

enum class Kind { Mouse, Keyboard };

// The DIK code (scan code, extended keys with bit 0x80) of a virtual key.
BYTE DikOf(UINT vk) {
  // NumLock and Pause get fixed codes without asking MapVirtualKeyA; Pause has the extended bit,
  // NumLock does not.
  if (vk == VK_NUMLOCK) return 0x45;
  if (vk == VK_PAUSE) return 0xC5;
  // MAPVK_VK_TO_VSC_EX puts an 0xE0 or 0xE1 prefix in the high byte for extended keys. A result of
  // 0 means the key has no scan code, and the key is then skipped.
  UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC_EX);
  if (!scan) return 0;
  // Keeps the low 7 bits and turns any prefix into bit 0x80: right Ctrl maps to 0xE01D, which
  // becomes 0x1D | 0x80 = 0x9D.
  return static_cast<BYTE>((scan & 0x7F) | ((scan & 0xE000) ? 0x80 : 0));
}

// One object per CreateDevice call. It starts with one reference, and m_mutex guards m_acquired
// and m_dataSize across threads.
class Device final : public IDirectInputDevice8A {
 public:
  explicit Device(Kind kind) : m_kind(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectInputDevice8A) {
      AddRef();
      *ppv = static_cast<IDirectInputDevice8A*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // The destructor is private, so Release at a count of zero is the only way to free a device.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override {
    // The first eight DWORDs must fit. The memset stops at sizeof(DIDEVCAPS), so a larger caller
    // struct keeps its bytes past 44, and dwSize is restored after the clear.
    if (!caps || caps->dwSize < sizeof(DWORD) * 8) return DIERR_INVALIDPARAM;
    DWORD size = caps->dwSize;
    std::memset(caps, 0, size < sizeof(DIDEVCAPS) ? size : sizeof(DIDEVCAPS));
    caps->dwSize = size;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = m_kind == Kind::Mouse ? DI8DEVTYPE_MOUSE : DI8DEVTYPE_KEYBOARD;
    caps->dwAxes = m_kind == Kind::Mouse ? 3 : 0;
    caps->dwButtons = m_kind == Kind::Mouse ? 3 : 128;
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE Acquire() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_dataSize stays 0 until SetDataFormat succeeds, so a device cannot be acquired before it
    // has a format.
    if (!m_dataSize) return DIERR_INVALIDPARAM;
    // A repeated Acquire changes nothing and does not drain the pending motion.
    if (m_acquired) return DI_NOEFFECT;
    m_acquired = true;
    if (m_kind == Kind::Mouse) {
      // Motion from before the device was acquired is not reported.
      int dx, dy, dz;
      platform::TakeRelativeMotion(dx, dy, dz);
    }
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE Unacquire() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_acquired) return DI_NOEFFECT;
    m_acquired = false;
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD cbData, LPVOID data) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // cbData must equal the chosen format's size: after SetDataFormat(&c_dfDIMouse2) only 20
    // works, and 16 gets DIERR_INVALIDPARAM.
    if (!data || cbData != m_dataSize || !m_dataSize) return DIERR_INVALIDPARAM;
    if (!m_acquired) return DIERR_NOTACQUIRED;
    // Zeroing first means buttons past the count, and every key that is not down, read as 0.
    std::memset(data, 0, cbData);
    if (m_kind == Kind::Mouse) {
      int dx, dy, dz;
      platform::TakeRelativeMotion(dx, dy, dz);
      auto* state = static_cast<DIMOUSESTATE2*>(data);  // the first 16 bytes are a DIMOUSESTATE
      state->lX = dx;
      state->lY = dy;
      state->lZ = dz;
      const int buttons[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
      // The 20-byte layout gets five buttons (left, right, middle, X1, X2). The 16-byte layout
      // gets four, which keeps the writes inside its 4-byte array. A negative GetAsyncKeyState
      // value means the high bit is set, that is, the button is down.
      size_t count = cbData == sizeof(DIMOUSESTATE2) ? 5 : 4;
      for (size_t i = 0; i < count && i < 5; ++i) state->rgbButtons[i] = GetAsyncKeyState(buttons[i]) < 0 ? 0x80 : 0;
    } else {
      auto* keys = static_cast<BYTE*>(data);
      // Each virtual key from 1 to 254 is polled. Several keys may share one DIK code, and any one
      // of them being down sets that byte.
      for (UINT vk = 1; vk < 255; ++vk) {
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;  // the sided keys carry them
        if (GetAsyncKeyState(static_cast<int>(vk)) >= 0) continue;
        BYTE dik = DikOf(vk);
        if (dik) keys[dik] = 0x80;
      }
    }
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD inOut, DWORD) override {
    // The null check happens before the lock. The count becomes 0 whether or not the device is
    // acquired, and only the return code tells the two apart.
    if (!inOut) return DIERR_INVALIDPARAM;
    platform::LogOnce("dinput-buffered", "dinput: buffered device data is not kept; use GetDeviceState");
    *inOut = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acquired ? DI_OK : DIERR_NOTACQUIRED;
  }

  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
    // These checks read only caller memory, so they run before the lock is taken.
    if (!format || format->dwSize != sizeof(DIDATAFORMAT) || format->dwObjSize != sizeof(DIOBJECTDATAFORMAT))
      return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The format cannot change while the device is acquired; Unacquire must come first.
    if (m_acquired) return DIERR_ACQUIRED;
    // The mouse accepts 16 or 20 bytes and the keyboard only 256; any other size is logged and
    // rejected, and the old format stays in place.
    bool ok = m_kind == Kind::Mouse
                  ? (format->dwDataSize == sizeof(DIMOUSESTATE) || format->dwDataSize == sizeof(DIMOUSESTATE2))
                  : format->dwDataSize == 256;
    if (!ok) {
      platform::Log("dinput: data format of %u bytes is not a standard %s format", format->dwDataSize,
                    m_kind == Kind::Mouse ? "mouse" : "keyboard");
      return DIERR_INVALIDPARAM;
    }
    m_dataSize = format->dwDataSize;
    return DI_OK;
  }

  // The handle is neither stored nor ever signalled.
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return DI_OK; }

  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    // Example: DISCL_NONEXCLUSIVE | DISCL_FOREGROUND (0x6) passes. 0x3 fails because both
    // exclusive bits are set, and 0x1 fails because neither foreground nor background is set.
    bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
    bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
    if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE Poll() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // There is nothing to poll: while acquired the call reports DI_NOEFFECT.
    return m_acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED;
  }

 private:
  ~Device() = default;
  std::atomic<ULONG> m_refs{1};
  Kind m_kind;
  std::mutex m_mutex;
  bool m_acquired = false;
  DWORD m_dataSize = 0;
};

// The devices it creates keep no pointer back to it, so releasing the factory leaves them working.
class DirectInput final : public IDirectInput8A {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectInput8A || riid == IID_IDirectInput8W) {
      AddRef();
      *ppv = static_cast<IDirectInput8A*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    // *out is already null at this point, so every failure leaves the caller with no device.
    if (outer) return DIERR_NOAGGREGATION;
    if (rguid == GUID_SysMouse) {
      *out = new Device(Kind::Mouse);
    } else if (rguid == GUID_SysKeyboard) {
      *out = new Device(Kind::Keyboard);
    } else {
      platform::LogOnce("dinput-device", "dinput: only the system mouse and keyboard exist");
      return DIERR_DEVICENOTREG;
    }
    return DI_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID rguid) override {
    return rguid == GUID_SysMouse || rguid == GUID_SysKeyboard ? DI_OK : DIERR_DEVICENOTREG;
  }

  // Only 0x0800 succeeds, with the same split of errors as DirectInput8Create.
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD version) override {
    return version == 0x0800 ? DI_OK : (version < 0x0800 ? DIERR_OLDDIRECTINPUTVERSION : DIERR_BETADIRECTINPUTVERSION);
  }

 private:
  ~DirectInput() = default;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

// Both mouse formats share one seven-object list and differ only in dwDataSize (16 against 20),
// which together with the two size fields is all SetDataFormat reads.
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE),
                                  7, g_mouseObjects};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                   sizeof(DIMOUSESTATE2), 7, g_mouseObjects};
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 256, 1, &g_keyboardObject};

namespace {
// Starts out true; it is atomic so a test may switch it from any thread.
std::atomic<bool> g_directInputAvailable{true};
}  // namespace

void platform::SetDirectInputAvailable(bool available) { g_directInputAvailable.store(available); }

HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // Availability is checked right after *out is cleared, before the other arguments, so while it
  // is off every call with a valid out pointer fails the same way.
  if (!g_directInputAvailable.load()) return DIERR_DEVICENOTREG;
  if (outer) return DIERR_NOAGGREGATION;
  if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  if (riid != IID_IDirectInput8A && riid != IID_IDirectInput8W) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new DirectInput());
  return DI_OK;
}
