#include <string_view>

#include "zqv-core/base/embed.hpp"

// ZQV_PUBLIC_ROOTS is set by the build: the distribution's list of public
// certification authorities, read when the program is built.
ZQV_EMBED_FILE(zqv_public_roots, ZQV_PUBLIC_ROOTS);

namespace zqv::tools {

// Declared in zqv-tools/detail/http_host.hpp.
std::string_view public_roots_pem() { return ZQV_EMBEDDED_VIEW(zqv_public_roots); }

}  // namespace zqv::tools
