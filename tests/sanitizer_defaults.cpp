// Default sanitizer options for every test program. Compiled into the tests
// themselves so they hold however the test is started (ctest, a debugger,
// by hand); options in the environment still take precedence. Weak, so a
// test program with needs of its own can define its own.
#ifndef BQ_SOURCE_ROOT
#define BQ_SOURCE_ROOT "."
#endif

extern "C" {
__attribute__((weak, used, visibility("default"))) const char* __asan_default_options()
{
    // The GL driver is loaded at run time and keeps data in dynamic
    // thread-local storage; the leak checker's tracking of that storage can
    // record bogus bounds and crash at exit while scanning. None of our
    // objects is reachable only from the driver's thread-local data.
    return "detect_leaks=1:intercept_tls_get_addr=0";
}
__attribute__((weak, used, visibility("default"))) const char* __lsan_default_options()
{
    return "suppressions=" BQ_SOURCE_ROOT "/tests/lsan.supp";
}
__attribute__((weak, used, visibility("default"))) const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
__attribute__((weak, used, visibility("default"))) const char* __tsan_default_options()
{
    // A race fails the test program (exit code 66 once it ends); the
    // suppressions file names the few reports that are known and tracked.
    return "second_deadlock_stack=1:suppressions=" BQ_SOURCE_ROOT "/tests/tsan.supp";
}
}
