#pragma once
// Base64 in its two forms: the standard alphabet with "=" padding (RFC 4648
// section 4) and the URL-safe alphabet without padding (section 5, for OAuth
// and PKCE). Decoding is strict: no white space or line breaks, exact
// padding, and the unused bits of the last character must be zero, so every
// byte string has exactly one accepted text.

#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::crypto {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

}  // namespace zqv::crypto
