#pragma once
// A fetched body as text: the charset from the Content-Type, else from the
// document's first 4 KiB, else UTF-8; a byte order mark overrides both.

#include <string>
#include <string_view>

namespace zqv::web {

std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace zqv::web
