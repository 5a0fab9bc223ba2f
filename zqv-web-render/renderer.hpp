#pragma once
// The "--web-render" role: a hidden web view driven over the renderer line
// protocol on standard input and output.

#include <string>
#include <vector>

namespace zqv::web_render {

// `args`: the arguments after the role argument; "--allow-loopback" lets
// 127.0.0.1 and [::1] pass the address guard. Returns 3 when the renderer
// can't start; once started, the process ends with 0 at the end of its input.
int web_render_main(const std::vector<std::string>& args);

}  // namespace zqv::web_render
