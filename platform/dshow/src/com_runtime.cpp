// Per-thread COM initialisation and creation of the layer's classes.
#include <atomic>
#include <dshow.h>
#include <objbase.h>

#include "platform/log.h"

namespace platform::dshow {
HRESULT CreateFilterGraph(REFIID riid, void** ppv);
}

namespace {
// Counts CoInitializeEx calls not yet matched by CoUninitialize on this thread; CoCreateInstance
// refuses while it is zero.
thread_local int t_initCount = 0;
}

// The apartment mode is ignored: only the first call on a thread gives S_OK, later ones S_FALSE.
HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize() {
  // Unmatched calls are ignored, so the count never drops below zero.
  if (t_initCount > 0) --t_initCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Only the filter graph in-process; other classes or contexts end as REGDB_E_CLASSNOTREG.
  if (rclsid == CLSID_FilterGraph && (context & CLSCTX_INPROC_SERVER)) {
    return platform::dshow::CreateFilterGraph(riid, ppv);
  }
  platform::LogOnce("com.class", "com: CoCreateInstance of a class this layer does not offer");
  return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  // One flag for the whole process: the first call from any thread gets S_OK.
  static std::atomic<bool> done{false};
  return done.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
