// Linked into every program of the AddressSanitizer build: the options its
// processes start with when ASAN_OPTIONS or UBSAN_OPTIONS say nothing else,
// as in a role the app or a test starts with a cleared environment.
// scripts/asan says why LeakSanitizer is off; undefined behaviour ends the
// program like a memory fault does.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
