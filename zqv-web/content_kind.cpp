/*
 * Classifies a response by its Content-Type, first bytes and address path, and unpacks its content
 * encoding. Type checks compare lower-cased text by substring, so parameters such as a charset
 * don't disturb them. Unpacking goes through one zlib loop that stops at a size cap and keeps
 * partial output.
 */
#include "zqv-web/detail/content_kind.hpp"

#include <zlib.h>

#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Inflates with the given window bits (15 + 16 gzip, 15 zlib, -15 raw).
Decoded inflate_with(std::string_view body, int window_bits, std::size_t cap) {
  Decoded out;
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return out;
  // The cast only satisfies zlib's non-const pointer type; inflate reads its input and doesn't
  // write to it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  char chunk[16384];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    // Output is appended before the return code is looked at, so bytes produced ahead of an error
    // or a cut-off end are kept.
    out.bytes.append(chunk, sizeof chunk - stream.avail_out);
    // Checking after every chunk bounds memory however far the body expands: with a cap of 20000,
    // the second full chunk brings 32768 bytes, which are cut to 20000. Output of exactly the cap
    // is not marked truncated.
    if (out.bytes.size() > cap) {
      out.bytes.resize(cap);
      out.truncated = true;
      break;
    }
    if (rc == Z_STREAM_END && window_bits > 15 && stream.avail_in > 0) {
      // The reset keeps the input position, so the next member is read from where the last one
      // ended. If the remaining bytes aren't gzip, the next call fails and the earlier output
      // stays.
      inflateReset(&stream);  // another gzip member follows
      continue;
    }
    if (rc != Z_OK) break;  // the end, or an error: keep what came
  }
  // Each way out of the loop is a break, so zlib's state is released here.
  inflateEnd(&stream);
  return out;
}

}  // namespace

std::string clean_header_value(std::optional<std::string_view> value) {
  if (!value) return {};
  // One unprintable byte empties the whole value. The unsigned type matters: bytes from 0x80 up
  // would be negative in a signed char.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
  return std::string(*value);
}

bool is_markdown_type(std::string_view content_type) { return contains(ascii_lower(content_type), "markdown"); }

bool is_html_type(std::string_view content_type) {
  return content_type.empty() || contains(ascii_lower(content_type), "html");
}

bool is_data_text_type(std::string_view content_type) {
  const std::string lower = ascii_lower(content_type);
  // Also true for "text/html" and "text/markdown", so a caller that treats those apart has to test
  // for them first.
  return lower.starts_with("text/") || contains(lower, "json") || contains(lower, "xml");
}

std::optional<std::string> document_kind_for(std::string_view content_type, std::string_view body,
                                             std::string_view url_path) {
  // The body's signature outranks the header, so a PDF sent as "text/html" is still "pdf".
  if (body.starts_with("%PDF-")) return "pdf";
  const std::string type = ascii_lower(content_type);
  if (contains(type, "pdf")) return "pdf";
  static constexpr std::pair<std::string_view, std::string_view> kByType[] = {{"wordprocessingml", "docx"},
                                                                              {"spreadsheetml", "xlsx"},
                                                                              {"presentationml", "pptx"},
                                                                              {"msword", "doc"},
                                                                              {"ms-excel", "xls"},
                                                                              {"ms-powerpoint", "ppt"},
                                                                              {"opendocument.text", "odt"},
                                                                              {"opendocument.spreadsheet", "ods"},
                                                                              {"opendocument.presentation", "odp"},
                                                                              {"epub", "epub"},
                                                                              {"rtf", "rtf"}};
  for (const auto& [part, kind] : kByType)
    if (contains(type, part)) return std::string(kind);
  // A specific type that matched nothing above settles it. Only a missing or generic type lets the
  // path decide: "application/octet-stream" with "/a/Report.DOCX" gives "docx".
  if (!type.empty() && !contains(type, "octet-stream")) return std::nullopt;
  const std::size_t dot = url_path.rfind('.');
  const std::string extension = ascii_lower(dot == std::string_view::npos ? url_path : url_path.substr(dot + 1));
  for (std::string_view kind : {"doc", "xls", "ppt", "odt", "ods", "odp", "rtf", "docx", "xlsx", "pptx", "epub"})
    if (extension == kind) return extension;
  return std::nullopt;
}

Result<Decoded> decode_content_encoding(std::string_view raw_name, std::string_view body, std::size_t cap) {
  // A name with unprintable bytes becomes empty here and is then handled like "identity".
  std::string name = ascii_lower(clean_header_value(raw_name));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.empty() || name == "identity") return Decoded{std::string(body), false};
  if (name == "gzip" || name == "x-gzip") return inflate_with(body, 15 + 16, cap);
  if (name == "deflate") {
    // Senders use "deflate" for both forms. Raw data normally fails the zlib header check before
    // any output, so an empty result leads to the raw attempt.
    Decoded zlib = inflate_with(body, 15, cap);
    if (!zlib.bytes.empty()) return zlib;
    return inflate_with(body, -15, cap);
  }
  // Names are compared whole, so a list such as "gzip, br" ends here too.
  return fail("the site sent its page packed as " + name + ", which this tool can't unpack");
}

}  // namespace zqv::web
