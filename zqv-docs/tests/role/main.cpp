#include "zqv-docs/lib.hpp"

int main() { return zqv::docs::docs_main(); }
