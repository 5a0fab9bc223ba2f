/*
 * Converts a reply draft to and from its stored JSON text, and rebuilds one from a raw message in
 * a drafts folder. The rebuild parses the message, takes its plain text and splits that at the
 * first attribution line into the reply and the quotation. It gives up as soon as recipients,
 * subject or reply text turn out to be empty.
 */
#include "zqv-mail/draft.hpp"

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/mime.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {

Result<Draft> parse_draft_text(std::string_view text) { return json::read<Draft>(text); }

std::string draft_text_of(const Draft& draft) {
  // Every member is a string or a list of strings: the writer can't fail.
  return json::write_compact(draft).value_or(std::string("{}"));
}

namespace {

bool is_attribution_line(std::string_view line) {
  // The length test must come before the substr: for a short line such as "On" plus a space,
  // size() - 6 would wrap around and substr would throw.
  return line.rfind("On ", 0) == 0 && line.size() >= 6 && line.substr(line.size() - 6) == "wrote:";
}

std::optional<std::string> plain_text_of(const ParsedMessage& message) {
  for (const MimePart& part : message.parts) {
    if (!part.attachment && part.is("text/plain") && part.text) return part.text;
  }
  // A lone part with an empty content type is taken as plain text; with several parts, an untyped
  // one is not used.
  if (message.parts.size() == 1 && message.parts[0].content_type.empty() && message.parts[0].text) {
    return message.parts[0].text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Draft> draft_from_server_copy(std::string_view raw, std::string_view answered_id) {
  auto message = parse_message(raw);
  if (!message) return std::nullopt;
  Draft draft;
  draft.to = bare_addresses(message->to);
  if (draft.to.empty()) return std::nullopt;
  draft.cc = retain_unlisted_ci(bare_addresses(message->cc), draft.to);
  draft.subject = strip_control_chars(message->subject.value_or(""), kMaxSubjectChars);
  if (text::trim(draft.subject).empty()) return std::nullopt;

  const std::string body = safe_body_chars(text::unified_line_ends(plain_text_of(*message).value_or("")));
  std::vector<std::string_view> lines;
  // Yields at least one line, even for an empty body, and a final line break gives a last empty
  // line. The lines are views into `body`, which must outlive them unchanged.
  for (std::size_t at = 0;;) {
    const std::size_t end = body.find('\n', at);
    lines.push_back(std::string_view(body).substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Without an attribution line, split ends at the line count: the whole text is the reply and the
  // quotation is empty.
  std::size_t split = 0;
  while (split < lines.size() && !is_attribution_line(lines[split])) ++split;
  auto joined = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += '\n';
      out.append(lines[i]);
    }
    return out;
  };
  const std::string above = joined(0, split);
  std::string quoted = joined(split, lines.size());
  draft.body = std::string(text::trim(above));
  // A copy that holds only the quotation is not a draft.
  if (draft.body.empty()) return std::nullopt;
  draft.quoted = std::move(quoted);
  // The copy's References end with the answered message, which the composer
  // adds again after the others.
  draft.references = message->references;
  // Removes every entry equal to the id character for character, so answered_id must be written in
  // the same form as the References entries.
  std::erase(draft.references, std::string(answered_id));
  draft.in_reply_to = std::string(answered_id);
  if (message->message_id) draft.message_id = strip_angle_brackets(*message->message_id);
  return draft;
}

}  // namespace zqv::mail
