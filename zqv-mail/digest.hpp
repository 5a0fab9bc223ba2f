#pragma once
// The digest of a fetched message: the headers the cache and the tools
// need, the plain text of the body, its attachments and calendar parts, and
// the header cues of mass, automated and important mail. The IMAP sync
// builds the cache row from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/mime.hpp"
#include "zqv-mail/render.hpp"

namespace zqv::mail {

struct AttachmentInfo {
  std::string content_type;
  std::optional<std::string> name;
  std::uint64_t size = 0;
};

struct FetchedMessage {
  std::optional<std::int64_t> date;
  std::string subject;
  std::optional<std::string> from_name;
  std::optional<std::string> from_addr;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::optional<std::string> message_id;
  std::vector<std::string> in_reply_to;
  std::vector<std::string> references;
  std::string text;
  bool has_html = false;
  std::vector<AttachmentInfo> attachments;
  std::vector<std::string> calendar_parts;
  bool list_unsubscribe = false;
  bool bulk_precedence = false;
  bool auto_submitted = false;
  bool important = false;
};

std::optional<FetchedMessage> digest_fetched_message(std::string_view raw);

// One entry per part of the parser's attachment list, in its order.
std::vector<AttachmentInfo> attachment_infos(const ParsedMessage& message);

// A message carried inside another (forwarded as message/rfc822), as the
// digest reads it.
struct ForwardedMessage {
  std::string from;  // "Name <address>", or the address alone
  std::vector<std::string> to;
  std::optional<std::int64_t> date;
  std::string subject;
  std::string text;
};

// A message as the Mail page opens it: its body made safe for display, its
// attachments as the digest lists them, and the messages forwarded in it.
struct OpenedMessage {
  RenderedMail body;
  std::vector<AttachmentInfo> attachments;
  std::vector<ForwardedMessage> forwarded;
};
// Absent when the bytes can't be read as a message.
std::optional<OpenedMessage> open_fetched_message(std::string_view raw);

// A one-line excerpt of a body text: no quoted lines, nothing after the
// signature separator, at most `limit` characters.
std::string build_snippet(std::string_view text, std::size_t limit);

}  // namespace zqv::mail
