// Linked into every program of the AddressSanitizer build: the options its
// processes start with when ASAN_OPTIONS or UBSAN_OPTIONS say nothing else,
// as in a role the app or a test starts with a cleared environment.
// scripts/asan says why LeakSanitizer is off; undefined behaviour ends the
// program like a memory fault does. Every report is written to a file of
// the build's report folder (ZQV_SANITIZER_REPORTS, named after the program
// and its pid), wherever the program's standard error goes: a role's often
// goes nowhere anyone reads. scripts/asan gives each run that folder and
// fails the run when anything lands in it.
#define ZQV_REPORTS_TO "log_path=\"" ZQV_SANITIZER_REPORTS "/report\":log_exe_name=1"

extern "C" const char* __asan_default_options() { return "detect_leaks=0:" ZQV_REPORTS_TO; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1:" ZQV_REPORTS_TO; }
