#pragma once
// RTF documents: one pass over the bytes with a group stack, text decoded in
// the code page in force, Unicode escapes with their fallback bytes,
// outline headings and simple tables. Malformed RTF never fails the read.

#include <string_view>

#include "zqv-docs/model.hpp"

namespace zqv::docs {

// The document read from RTF bytes (the reader and the fuzz target).
Document parse_rtf(std::string_view bytes);

}  // namespace zqv::docs
