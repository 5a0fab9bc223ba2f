// Entry of the documents module (see apps/desktop/roles/window_module.hpp).
#include "zqv-docs/lib.hpp"

extern "C" __attribute__((visibility("default"))) int zqv_module_main(int, char**) { return zqv::docs::docs_main(); }
