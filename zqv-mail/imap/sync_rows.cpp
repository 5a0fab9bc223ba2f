/*
 * Turns what the server and the digest say about a message into its cache row. row_of copies the
 * listed flags and uid, lets message_date choose the date, cuts the digest's texts to fixed
 * lengths and reads its calendar parts for an invitation. flags_text and parse_internal_date turn
 * FETCH values into the flag text and epoch seconds a ListedMessage holds, and
 * structure_has_attachment walks a BODYSTRUCTURE without needing the body. No function keeps state
 * between calls; the current time is passed in, so equal input gives equal rows.
 */
#include <array>
#include <charconv>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/icalendar/invite.hpp"
#include "zqv-mail/imap/sync.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::imap {
namespace {

constexpr std::int64_t kDay = 86400;

std::string cut(std::string_view text, std::size_t chars) { return std::string(text::take_chars(text, chars)); }

// Succeeds only when the whole text is one number, so empty text and trailing characters fail.
// from_chars takes no leading space or plus sign, which is why the date parser strips padding and
// reads the zone's sign itself.
bool digits(std::string_view text, int& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 17 July gives (153 * 4 + 2) / 5 + 16 = 138.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Flags keep the order they were sent in, and repeated ones stay repeated.
std::string flags_text(const std::vector<Value>& flags) {
  static constexpr std::array<std::string_view, 5> system = {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted",
                                                             "\\Draft"};
  std::string out;
  for (const Value& flag : flags) {
    if (!flag.is_text()) continue;
    std::string piece = flag.text;
    if (text::equal_ascii_ci(piece, "\\Recent") || piece == "\\*") continue;
    for (std::string_view known : system)
      if (text::equal_ascii_ci(piece, known)) piece = std::string(known);
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly space-padded.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto dash1 = text.find('-');
  // The sum is the shortest text that can follow the dash, so the substr calls below stay in
  // range.
  if (dash1 == text.npos || text.size() < dash1 + 1 + 3 + 1 + 4 + 1 + 8 + 1 + 5) return std::nullopt;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  const std::string_view month = text.substr(dash1 + 1, 3);
  std::size_t m = 0;
  while (m < months.size() && !text::equal_ascii_ci(months[m], month)) ++m;
  // For the header's example this is "-1996 02:44:25 -0700", 20 characters, and the fixed
  // positions below count from its dash. The size test must come before them in the condition; it
  // also refuses trailing text.
  const std::string_view rest = text.substr(dash1 + 4);
  if (m == months.size() || !digits(text.substr(0, dash1), day) || rest.size() != 20 || rest[0] != '-' ||
      !digits(rest.substr(1, 4), year) || rest[5] != ' ' || !digits(rest.substr(6, 2), hour) || rest[8] != ':' ||
      !digits(rest.substr(9, 2), minute) || rest[11] != ':' || !digits(rest.substr(12, 2), second) || rest[14] != ' ' ||
      (rest[15] != '+' && rest[15] != '-') || !digits(rest.substr(16, 4), zone))
    return std::nullopt;
  // Second 60 is let in for a leap second and counts as the first second of the next minute.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The zone is hhmm, not a plain number: -0700 gives 7 * 60 * 60 = 25200, negated. Subtracting it
  // below moves 02:44:25 on to 09:44:25 UTC.
  const std::int64_t offset = ((zone / 100) * 60 + zone % 100) * 60 * (rest[15] == '-' ? -1 : 1);
  return days_from_civil(year, static_cast<unsigned>(m + 1), static_cast<unsigned>(day)) * kDay + hour * 3600 +
         minute * 60 + second - offset;
}

std::int64_t message_date(std::optional<std::int64_t> header_date, std::int64_t internal_date, std::int64_t now) {
  // This comes first, so the one-day cap below counts from now when the server gave no usable
  // date.
  if (internal_date < 1) internal_date = now;
  if (header_date && *header_date > 0) return std::min(*header_date, internal_date + kDay);
  return internal_date;
}

namespace {

bool text_is(const Value& v, std::string_view word) { return v.is_text() && text::equal_ascii_ci(v.text, word); }

// A parameter list ("NAME" "x" ...) that names `key`.
bool names(const Value& params, std::string_view key) {
  if (params.kind != Value::Kind::list) return false;
  // Names stand at even positions, so stepping by two keeps a value that happens to equal the key
  // from matching.
  for (std::size_t i = 0; i + 1 < params.items.size(); i += 2)
    if (text_is(params.items[i], key)) return true;
  return false;
}

// Nested deeper than any real message: read no further.
constexpr int kDeepest = 32;

// Walks the parts depth first and stops at the first attachment found. A value that is no list,
// such as NIL, counts as no attachment.
bool part_has_attachment(const Value& part, int depth) {
  if (part.kind != Value::Kind::list || part.items.empty() || depth > kDeepest) return false;
  const std::vector<Value>& f = part.items;
  if (f[0].kind == Value::Kind::list) {  // a multipart: its parts, then its subtype
    for (const Value& child : f)
      if (child.kind == Value::Kind::list && part_has_attachment(child, depth + 1)) return true;
    return false;
  }
  // The basic fields are type, subtype, parameters, id, description, encoding and size; past this
  // check f[0] to f[6] can be read.
  if (f.size() < 7) return false;
  const bool text = text_is(f[0], "TEXT");
  // Decided before the disposition is looked up, since a forwarded message carries its envelope,
  // structure and line count after the size and the positions below would not fit it.
  if (text_is(f[0], "MESSAGE") && text_is(f[1], "RFC822")) return true;
  // After the seven basic fields: a text part's line count, then the MD5 and the disposition.
  const std::size_t disposition_at = text ? 9 : 8;
  // A server may leave out the fields after the basic ones, so the disposition can be absent.
  const Value* disposition = f.size() > disposition_at ? &f[disposition_at] : nullptr;
  const bool disposed = disposition && disposition->kind == Value::Kind::list && !disposition->items.empty();
  if (disposed && text_is(disposition->items[0], "ATTACHMENT")) return true;
  const bool named =
      names(f[2], "NAME") || (disposed && disposition->items.size() > 1 && names(disposition->items[1], "FILENAME"));
  // This must follow the ATTACHMENT test, or a text file sent as an attachment would pass for a
  // body. A name alone does not mark plain or HTML text.
  if (text && (text_is(f[1], "PLAIN") || text_is(f[1], "HTML"))) return false;
  if (text && text_is(f[1], "CALENDAR") && !named) return false;
  return true;
}

}  // namespace

bool structure_has_attachment(const Value& structure) { return part_has_attachment(structure, 0); }

MessageRow row_of(const FetchedMessage& digest, const ListedMessage& listed, std::string_view account,
                  std::string_view folder, std::uint32_t uidvalidity, bool header_only, std::int64_t now) {
  MessageRow row;
  row.account = std::string(account);
  row.folder = std::string(folder);
  row.uidvalidity = uidvalidity;
  row.uid = listed.uid;
  row.flags = listed.flags;
  row.message_id = cut(digest.message_id.value_or(""), 255);
  // One parent is kept, the first listed.
  row.in_reply_to = digest.in_reply_to.empty() ? std::string() : cut(digest.in_reply_to.front(), 255);
  row.date = message_date(digest.date, listed.internal_date, now);
  row.from_addr = cut(digest.from_addr.value_or(""), 320);
  row.from_name = cut(digest.from_name.value_or(""), 200);
  std::string to;
  for (const std::string& a : digest.to) to += (to.empty() ? "" : ", ") + a;
  row.to_addrs = cut(to, 2000);
  row.subject = cut(digest.subject, 500);
  row.snippet = header_only ? std::string(kLargeMessageSnippet) : build_snippet(digest.text, 300);
  row.has_attachments = !digest.attachments.empty();
  // Parts that do not parse are passed over, and the first that does settles the matter, even if
  // it cannot be answered.
  for (const std::string& part : digest.calendar_parts) {
    auto invite = calendar::parse_invite_ics(part);
    if (!invite) continue;
    if (invite->answerable) {
      // A single event counts until a day after its start: with now at day 10, a start on day 9
      // still does and one on day 8 does not. The start is stored either way.
      row.has_calendar = invite->repeats || !invite->start || *invite->start >= now - kDay;
      row.invite_start = invite->start;
      row.invite_all_day = invite->all_day;
    }
    break;
  }
  row.bulk = digest.list_unsubscribe || digest.bulk_precedence;
  row.auto_ = digest.auto_submitted;
  row.important = digest.important;
  return row;
}

}  // namespace zqv::mail::imap
