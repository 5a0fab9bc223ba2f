#pragma once
// A role's whole life on its input and output: the line loop, the threads its
// profile asks for, questions to the person, and the end of input.
//
//   int skills_main(...) { SkillsHooks hooks{...}; return mcp::serve_stdio(profile, hooks); }

#include "zqv-core/fs/file.hpp"
#include "zqv-mcp/frame.hpp"

namespace zqv::mcp {

// Serves until the input ends (0) or reading or writing fails (1, after the
// profile's "stopped" line on standard error). When call threads are still
// running 2 s after the input ended, the process ends there with 0
// (standard streams flushed, std::_Exit), since running threads can't be
// destroyed safely. A line over `max_line_bytes` is answered with -32600
// "Requests over 64 MB aren't supported" and id null, unread.
int serve(const RoleProfile& profile, ToolHooks& hooks, fs::File in, fs::File out);

// serve() on the process's standard input and output, with SIGPIPE ignored
// so that a closed output is a failed write. Runs the hooks' prepare first.
int serve_stdio(const RoleProfile& profile, ToolHooks& hooks);

}  // namespace zqv::mcp
