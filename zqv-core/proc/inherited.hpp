#pragma once
// Variables the app changes for itself that the programs it starts must
// still see as the app was started with. The window sets LANGUAGE to the
// page's language for the toolkit's own words; the agent, its commands and
// the tool roles keep the person's own, so that the system messages they
// print (and that the app reads, such as a refused connection's) stay in
// the language they were started in.

#include <string>
#include <vector>

namespace zqv::proc {

// Records the variable's value now (or that it is unset) as the one every
// child started from here on inherits. Call it before the first change.
void keep_for_children(const char* name);

// The environment a child inherits: this process's, with each kept
// variable as it was recorded ("NAME=value", the unset ones left out).
std::vector<std::string> inherited_environment();

}  // namespace zqv::proc
