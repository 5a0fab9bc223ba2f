/*
 * Turns raw message bytes into the forms that the cache and the Mail page use. Both entry points
 * parse the bytes first and give nothing when that fails. Opening a message renders its body and
 * runs the digest again on each message attached to it, so a forwarded message is read by the same
 * rules as a fetched one. The snippet builder works on plain text alone and needs no parsed
 * message.
 */
#include "zqv-mail/digest.hpp"

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/render.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {

namespace {

std::optional<std::string> cue_text(const ParsedMessage& m, std::string_view name) {
  auto text = m.header_text(name);
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

}  // namespace

std::optional<FetchedMessage> digest_fetched_message(std::string_view raw) {
  auto parsed = parse_message(raw);
  if (!parsed) return std::nullopt;
  const ParsedMessage& m = *parsed;
  FetchedMessage out;
  MessageBody body = choose_body(m);
  out.text = std::move(body.text);
  out.has_html = body.html.has_value();
  out.attachments = attachment_infos(m);
  for (const MimePart& p : m.parts) {
    // A calendar part without decoded text is left out here.
    if (p.is("text/calendar") && p.text) out.calendar_parts.push_back(*p.text);
  }
  out.subject = m.subject.value_or("");
  // Only the first From entry is kept; with none, name and address both stay unset.
  if (!m.from.empty()) {
    out.from_name = m.from.front().name;
    out.from_addr = m.from.front().address;
  }
  out.to = bare_addresses(m.to);
  out.cc = bare_addresses(m.cc);
  out.message_id = m.message_id;
  out.in_reply_to = m.in_reply_to;
  out.references = m.references;
  out.date = m.date;

  out.list_unsubscribe = m.has_header("List-Unsubscribe");
  if (auto precedence = cue_text(m, "Precedence")) {
    out.bulk_precedence = text::equal_ascii_ci(*precedence, "bulk") || text::equal_ascii_ci(*precedence, "list");
  }
  // Any value except "no" marks the message as automatic, for example "auto-replied". Without the
  // header the flag stays false.
  if (auto submitted = cue_text(m, "Auto-Submitted")) out.auto_submitted = !text::equal_ascii_ci(*submitted, "no");
  auto importance = cue_text(m, "Importance");
  if (importance && text::equal_ascii_ci(*importance, "high")) {
    out.important = true;
  } else if (auto priority = cue_text(m, "X-Priority")) {
    out.important = !priority->empty() && priority->front() == '1';
  }
  return out;
}

std::vector<AttachmentInfo> attachment_infos(const ParsedMessage& message) {
  std::vector<AttachmentInfo> out;
  for (std::size_t index : message.attachments) {
    const MimePart& p = message.parts[index];
    out.push_back({p.content_type, p.file_name, p.bytes.size()});
  }
  return out;
}

std::optional<OpenedMessage> open_fetched_message(std::string_view raw) {
  auto parsed = parse_message(raw);
  if (!parsed) return std::nullopt;
  OpenedMessage opened{render_mail_body(*parsed), attachment_infos(*parsed), {}};
  // One level: a message forwarded inside a forwarded one stays its attachment.
  for (std::size_t index : parsed->attachments) {
    const MimePart& part = parsed->parts[index];
    if (!part.is("message/rfc822")) continue;
    auto inner = digest_fetched_message(part.bytes);
    // A forwarded message that can't be parsed is skipped here but still appears in the attachment
    // list.
    if (!inner) continue;
    std::string from = inner->from_addr.value_or("");
    // With both parts the result is "Name <address>"; a name without an address stands alone, and
    // with neither the text is empty.
    if (inner->from_name && !inner->from_name->empty())
      from = from.empty() ? *inner->from_name : *inner->from_name + " <" + from + ">";
    opened.forwarded.push_back(
        {std::move(from), std::move(inner->to), inner->date, std::move(inner->subject), std::move(inner->text)});
  }
  return opened;
}

// For "Hi", "> old", an empty line, "Bye", "--" and "Ann" on separate lines, the result is "Hi
// Bye".
std::string build_snippet(std::string_view text, std::size_t limit) {
  std::string result;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    // The line is already trimmed, so the usual separator "-- " with its trailing space matches
    // too.
    if (line == "--") break;
    if (line.front() == '>') continue;
    if (!result.empty()) result += ' ';
    result += line;
    // Stops reading once there is enough text. The last line may overshoot the limit, so the cut
    // below is still needed.
    if (text::char_count(result) >= limit) break;
  }
  return std::string(text::take_chars(result, limit));
}

}  // namespace zqv::mail
