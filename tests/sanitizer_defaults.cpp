// Default sanitizer options for every test program. Compiled into the tests
// themselves so they hold however the test is started (ctest, a debugger,
// by hand); options in the environment still take precedence. The
// definitions are strong: clang links its sanitizer runtimes into the
// program with weak defaults of their own, which would otherwise be taken.
#ifndef BQ_SOURCE_ROOT
#define BQ_SOURCE_ROOT "."
#endif
// The display test programs build this file with BQ_LEAK_CHECK=0:
// LeakSanitizer's exit-time scan faults now and then on the threads of the
// software GL renderer, D-Bus and GTK in those processes, and those
// libraries keep buffers until exit; the layer's own leaks are checked by
// the headless suites.
#ifndef BQ_LEAK_CHECK
#define BQ_LEAK_CHECK 1
#endif
#define BQ_STRINGIFY2(x) #x
#define BQ_STRINGIFY(x) BQ_STRINGIFY2(x)

extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    // The GL driver is loaded at run time and keeps data in dynamic
    // thread-local storage; the leak checker's tracking of that storage can
    // record bogus bounds and crash at exit while scanning. None of our
    // objects is reachable only from the driver's thread-local data.
    return "detect_leaks=" BQ_STRINGIFY(BQ_LEAK_CHECK) ":intercept_tls_get_addr=0";
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
    return "suppressions=" BQ_SOURCE_ROOT "/tests/lsan.supp";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
__attribute__((used, visibility("default"))) const char* __tsan_default_options()
{
    // A race fails the test program (exit code 66 once it ends); the
    // suppressions file names the few reports that are known and tracked.
    return "second_deadlock_stack=1:suppressions=" BQ_SOURCE_ROOT "/tests/tsan.supp";
}
}
