#include "zqv-mail/digest.hpp"

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/render.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {

namespace {

std::vector<std::string> bare_addresses(const std::vector<MimeAddress>& list) {
  std::vector<std::string> out;
  for (const MimeAddress& a : list)
    if (a.address) out.push_back(*a.address);
  return out;
}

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
  for (std::size_t index : m.attachments) {
    const MimePart& p = m.parts[index];
    out.attachments.push_back({p.content_type, p.file_name, p.bytes.size()});
  }
  for (const MimePart& p : m.parts) {
    if (p.is("text/calendar") && p.text) out.calendar_parts.push_back(*p.text);
  }
  out.subject = m.subject.value_or("");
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
    out.bulk_precedence = equal_ascii_ci(*precedence, "bulk") || equal_ascii_ci(*precedence, "list");
  }
  if (auto submitted = cue_text(m, "Auto-Submitted")) out.auto_submitted = !equal_ascii_ci(*submitted, "no");
  auto importance = cue_text(m, "Importance");
  if (importance && equal_ascii_ci(*importance, "high")) {
    out.important = true;
  } else if (auto priority = cue_text(m, "X-Priority")) {
    out.important = !priority->empty() && priority->front() == '1';
  }
  return out;
}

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
    if (line == "--") break;
    if (line.front() == '>') continue;
    if (!result.empty()) result += ' ';
    result += line;
    if (text::char_count(result) >= limit) break;
  }
  return std::string(text::take_chars(result, limit));
}

std::vector<std::string> valid_addresses(const std::vector<MimeAddress>& header) {
  std::vector<std::string> out;
  for (const MimeAddress& a : header) {
    if (!a.address || !is_email_address(*a.address)) continue;
    if (retain_unlisted_ci({*a.address}, out).empty()) continue;
    out.push_back(*a.address);
  }
  return out;
}

std::optional<Draft> draft_edit_from_message(std::string_view raw, std::string_view answered_id) {
  auto parsed = parse_message(raw);
  if (!parsed) return std::nullopt;
  Draft edit;
  edit.to = valid_addresses(parsed->to);
  if (edit.to.empty()) return std::nullopt;
  edit.cc = retain_unlisted_ci(valid_addresses(parsed->cc), edit.to);

  const std::string* first = parsed->first_text_body();
  const std::string body = clean_body_text(first ? *first : std::string_view());
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= body.size();) {
    std::size_t end = body.find('\n', from);
    if (end == std::string::npos) end = body.size();
    lines.push_back(std::string_view(body).substr(from, end - from));
    from = end + 1;
  }
  std::size_t quote = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    std::string_view end = text::trim_end(line);
    if (line.substr(0, 3) == "On " && end.size() >= 6 && end.substr(end.size() - 6) == "wrote:") {
      quote = i;
      break;
    }
  }
  auto join = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out += '\n';
      out += lines[i];
    }
    return out;
  };
  edit.body = std::string(text::trim(join(0, quote)));
  if (edit.body.empty()) return std::nullopt;
  edit.quoted = quote < lines.size() ? join(quote, lines.size()) : std::string();

  for (const std::string& ref : parsed->references) {
    auto id = strip_angle_brackets(ref);
    if (id && *id != answered_id) edit.references.push_back(*id);
  }
  if (!parsed->subject) return std::nullopt;
  edit.subject = strip_control_chars(*parsed->subject, 300);
  if (text::trim(edit.subject).empty()) return std::nullopt;
  edit.in_reply_to = std::string(answered_id);
  if (parsed->message_id) edit.message_id = strip_angle_brackets(*parsed->message_id);
  return edit;
}

}  // namespace zqv::mail
