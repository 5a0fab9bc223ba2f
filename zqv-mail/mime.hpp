#pragma once
// A raw mail message parsed into plain values. The MIME parser behind it
// (GMime) stays inside mime.cpp. Header lookups take a header's last
// occurrence and match names without regard to ASCII case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::mail {

struct MimeAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

// The addresses of an address header, without their display names; an
// entry without an address is left out.
std::vector<std::string> bare_addresses(const std::vector<MimeAddress>& header);

// One leaf part, in the message's part order.
struct MimePart {
  std::string content_type;         // "type/subtype" as written; "type/" without subtype; empty without a Content-Type
  bool attachment = false;          // in the message's attachment list
  std::optional<std::string> text;  // text parts: the content decoded to UTF-8
  // The decoded content of attachments and of parts with a Content-ID
  // (inline images); empty for the text bodies, whose content is `text`.
  std::string bytes;
  std::optional<std::string> content_id;
  std::optional<std::string> file_name;  // Content-Disposition filename, else Content-Type name

  bool is(std::string_view type) const;  // content type equals `type`, ASCII case ignored
};

struct ParsedMessage {
  std::vector<MimePart> parts;
  std::vector<std::size_t> attachments;  // indexes into parts, in order
  // The first text body (index into parts): plain text, else HTML.
  std::optional<std::size_t> first_text_part;
  // Its text, or null without one.
  const std::string* first_text_body() const { return first_text_part ? &*parts[*first_text_part].text : nullptr; }
  std::vector<std::pair<std::string, std::string>> headers;  // raw values, in order

  std::optional<std::string> subject;
  std::vector<MimeAddress> from, to, cc, reply_to;
  std::optional<std::int64_t> date;  // seconds since the epoch, UTC
  std::optional<std::string> message_id;
  std::vector<std::string> in_reply_to, references;

  bool has_header(std::string_view name) const;
  // The decoded text of the header's last occurrence.
  std::optional<std::string> header_text(std::string_view name) const;
};

// An outgoing message of one text/plain part: bare addresses and ids
// (the writer adds the angle brackets).
struct OutgoingText {
  std::string from;
  std::string subject;
  std::vector<std::string> to, cc;
  std::optional<std::string> message_id, in_reply_to;
  std::vector<std::string> references;
  std::string body;  // UTF-8, LF line ends
};

// The message's bytes, CRLF line ends: the headers in the order of the
// record, then Date (now, UTC) and MIME-Version, then the part.
Result<std::string> write_text_message(const OutgoingText& message);

// Absent when the bytes can't be read as a message.
std::optional<ParsedMessage> parse_message(std::string_view raw);

}  // namespace zqv::mail
