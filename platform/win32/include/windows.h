// The Win32 subset of the platform layer, one header per area. Engine code
// includes this header only; each area header may also be included alone.
#pragma once

#include "win32/base.h"
#include "win32/com.h"

// Kernel: errors and their names, time, threads and synchronisation, files and
// folders, processes, modules, locale and code pages, system information.
#if __has_include("win32/errors.h")
#include "win32/errors.h"
#endif
#if __has_include("win32/time.h")
#include "win32/time.h"
#endif
#if __has_include("win32/thread.h")
#include "win32/thread.h"
#endif
#if __has_include("win32/file.h")
#include "win32/file.h"
#endif
#if __has_include("win32/process.h")
#include "win32/process.h"
#endif
#if __has_include("win32/module.h")
#include "win32/module.h"
#endif
#if __has_include("win32/locale.h")
#include "win32/locale.h"
#endif
#if __has_include("win32/sysinfo.h")
#include "win32/sysinfo.h"
#endif
#if __has_include("win32/exception.h")
#include "win32/exception.h"
#endif
#if __has_include("win32/power.h")
#include "win32/power.h"
#endif
#if __has_include("win32/msgbox.h")
#include "win32/msgbox.h"
#endif

// Registry store and program resources.
#if __has_include("win32/registry.h")
#include "win32/registry.h"
#endif
#if __has_include("win32/resource.h")
#include "win32/resource.h"
#endif

// Windows, messages, input, GDI, shell.
#if __has_include("win32/window.h")
#include "win32/window.h"
#endif
#if __has_include("win32/gdi.h")
#include "win32/gdi.h"
#endif
#if __has_include("win32/shell.h")
#include "win32/shell.h"
#endif
