# Fails when a source of the engine (src/ and app/) includes a Linux header:
# POSIX, X11, SDL or GTK. The engine reaches the system through platform/
# only; the standard C and C++ headers (<csignal>, <cstdio>, <ctime>) are
# not Linux headers, but their POSIX forms (<signal.h>, <time.h>) are taken
# for the POSIX calls they declare.
#
#   cmake -DROOT=<source tree> -P check_engine_includes.cmake
#
# Run by the build before the engine's libraries are compiled (see
# CMakeLists.txt beside this file); it reads only the lines that include.
if(NOT ROOT)
  message(FATAL_ERROR "check_engine_includes: ROOT (the source tree) is not set")
endif()

set(linux_headers
  # POSIX and the C library's system headers
  "unistd\\.h" "fcntl\\.h" "sys/[^>\"]+" "signal\\.h" "time\\.h" "sched\\.h" "pthread\\.h" "semaphore\\.h"
  "spawn\\.h" "dirent\\.h" "dlfcn\\.h" "poll\\.h" "execinfo\\.h" "pwd\\.h" "grp\\.h" "termios\\.h"
  "ucontext\\.h" "syslog\\.h" "libgen\\.h" "strings\\.h" "fnmatch\\.h" "glob\\.h" "regex\\.h" "netdb\\.h"
  "netinet/[^>\"]+" "arpa/[^>\"]+" "mqueue\\.h" "aio\\.h" "link\\.h" "utime\\.h" "wordexp\\.h" "ftw\\.h"
  "linux/[^>\"]+" "asm/[^>\"]+"
  # X11
  "X11/[^>\"]+" "xcb/[^>\"]+"
  # SDL
  "SDL[^>\"]*"
  # GTK and the libraries under it
  "gtk/[^>\"]+" "gdk/[^>\"]+" "gdk-pixbuf/[^>\"]+" "glib\\.h" "glib/[^>\"]+" "glib-object\\.h" "gio/[^>\"]+"
  "gobject/[^>\"]+" "libayatana-appindicator/[^>\"]+")
list(JOIN linux_headers "|" alternatives)
set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})[>\"]")

file(GLOB_RECURSE sources LIST_DIRECTORIES false
  "${ROOT}/src/*.cpp" "${ROOT}/src/*.c" "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.inl"
  "${ROOT}/app/*.cpp" "${ROOT}/app/*.c" "${ROOT}/app/*.h" "${ROOT}/app/*.hpp" "${ROOT}/app/*.inl")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[<\"][^>\"]+[>\"]" header "${line}")
    file(RELATIVE_PATH name "${ROOT}" "${source}")
    string(APPEND found "  ${name}: ${header}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR
    "The engine includes Linux headers; it reaches the system through the platform layer (platform/) only:\n"
    "${found}")
endif()
