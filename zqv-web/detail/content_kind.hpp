#pragma once
// What a fetched response holds, judged by its Content-Type and first bytes,
// and undoing its content encoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::web {

// The Content-Type as the pipeline keeps it: empty when absent or holding
// anything but printable ASCII, space and tab.
std::string clean_header_value(std::optional<std::string_view> value);

bool is_markdown_type(std::string_view content_type);
bool is_html_type(std::string_view content_type);  // no Content-Type counts as HTML
bool is_data_text_type(std::string_view content_type);

// "pdf", "docx"... for a document the documents tool reads, else none.
std::optional<std::string> document_kind_for(std::string_view content_type, std::string_view body,
                                             std::string_view url_path);

struct Decoded {
  std::string bytes;
  bool truncated = false;
};
// gzip, deflate (zlib-wrapped, else raw) or identity, at most `cap` bytes of
// output. A decompression error keeps what was decoded before it.
Result<Decoded> decode_content_encoding(std::string_view name, std::string_view body, std::size_t cap);

}  // namespace zqv::web
