// The GMime adapter: the one place that includes GMime (and GLib).
#include "zqv-mail/mime.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {

namespace {

// Drops one reference, so a Ref may hold only what the caller owns, such as the result of a GMime
// constructor. Pointers from the getters are borrowed and must stay raw.
template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Takes over a string that GLib allocated and frees it. Null becomes an empty string, which is why
// the writers below take an empty result for a failure.
std::string take_gchar(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// With duplicate headers the last one wins, as in ParsedMessage::header_text. The value is still
// folded and encoded. A header that is there without a value gives an empty string, one that is
// missing gives none.
std::optional<std::string> last_raw_header(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  std::optional<std::string> found;
  const int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (text::equal_ascii_ci(g_mime_header_get_name(h), name)) {
      const char* raw = g_mime_header_get_raw_value(h);
      found = raw ? raw : "";
    }
  }
  return found;
}

// Example: " Hello\r\n world\r\n" loses its first blank, then its line breaks, and becomes "Hello
// world". For a value of blanks alone the search finds nothing, and min() turns that into an empty
// string where substr would throw.
std::string decode_text(const std::string& raw) {
  // The blank after the colon is not part of the value.
  std::string value = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
  // Unfold first: a folded header's line breaks are not part of its text;
  // the blank that starts each continuation line is.
  std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
  const std::string decoded = take_gchar(g_mime_utils_header_decode_text(nullptr, value.c_str()));
  // A line break inside an encoded word's text separates words: it becomes
  // a space, never a line of its own.
  std::string out;
  // CRLF gives a single space: the CR is skipped and the LF replaced. A CR or LF on its own gives
  // one space too.
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') continue;
    out += decoded[i] == '\r' || decoded[i] == '\n' ? ' ' : decoded[i];
  }
  return text::to_valid_utf8(out);
}

// A header that is missing and one that can't be parsed both give an empty list.
std::vector<MimeAddress> addresses(GMimeObject* object, std::string_view name) {
  std::vector<MimeAddress> out;
  auto raw = last_raw_header(object, name);
  if (!raw) return out;
  Ref<InternetAddressList> list(internet_address_list_parse(nullptr, raw->c_str()));
  if (!list) return out;
  // Groups are flattened: their members count as entries of the header.
  std::vector<std::pair<InternetAddressList*, int>> walk{{list.get(), 0}};
  // Walks depth first with its own stack, which keeps the header's order: "a, team: b, c;, d"
  // gives a, b, c, d.
  while (!walk.empty()) {
    auto& [current, index] = walk.back();
    if (index >= internet_address_list_length(current)) {
      walk.pop_back();
      continue;
    }
    // The index moves on before a group is pushed. emplace_back may move the stack's storage,
    // after which `current` and `index` refer to nothing, and on the way back the walk must go on
    // behind the group, not enter it again.
    InternetAddress* a = internet_address_list_get_address(current, index++);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      walk.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), 0);
      continue;
    }
    // An empty name or address stays absent, so bare_addresses can leave out entries that have no
    // address.
    MimeAddress entry;
    const char* display = internet_address_get_name(a);
    if (display && *display) entry.name = text::to_valid_utf8(display);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    if (addr && *addr) entry.address = text::to_valid_utf8(addr);
    out.push_back(std::move(entry));
  }
  return out;
}

// The ids come without their angle brackets; bracketed() puts them back when a message is written.
std::vector<std::string> references(GMimeObject* object, std::string_view name) {
  std::vector<std::string> out;
  auto raw = last_raw_header(object, name);
  if (!raw) return out;
  GMimeReferences* refs = g_mime_references_parse(nullptr, raw->c_str());
  if (!refs) return out;
  for (int i = 0; i < g_mime_references_length(refs); ++i) {
    out.push_back(text::to_valid_utf8(g_mime_references_get_message_id(refs, i)));
  }
  // GMimeReferences is no GObject, so it has its own free function and can't be held in a Ref.
  g_mime_references_free(refs);
  return out;
}

// Writing the content to a stream undoes base64 or quoted-printable but leaves the charset alone.
// The byte array belongs to the stream, so it's copied out before the stream goes.
std::string decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  Ref<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// A text part's text when its bytes are already what the conversion to
// UTF-8 would give (declared UTF-8 and valid, or US-ASCII and all 7-bit):
// taken as decoded, not run through iconv, which for a body of megabytes
// costs as much as a real conversion. Like GMime's own, the text ends at
// the first NUL. Absent when the conversion has something to do.
std::optional<std::string> text_as_decoded(GMimePart* part) {
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (!charset || !g_mime_part_get_content(part)) return std::nullopt;
  const bool utf8 = text::equal_ascii_ci(charset, "utf-8");
  if (!utf8 && !text::equal_ascii_ci(charset, "us-ascii")) return std::nullopt;
  std::string bytes = decoded_bytes(part);
  // Cut before the check, so bytes after the NUL, which are dropped anyway, can't force a
  // conversion.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  // A part declared US-ASCII that holds the byte 0xE9 fails here and goes to GMime's conversion.
  const bool as_is = utf8 ? text::first_invalid_utf8(bytes) == std::string_view::npos
                          : std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (!as_is) return std::nullopt;
  return bytes;
}

// Carries the result through the untyped pointer of GMime's foreach callback.
struct Collect {
  ParsedMessage* message;
};

// The type as written: GMime fills in a missing subtype, the digest keeps it out.
std::string written_content_type(GMimeObject* object) {
  auto raw = last_raw_header(object, "Content-Type");
  if (!raw) return {};
  // Parameters are cut off and blanks removed, also around the slash: "text / plain; charset=x"
  // gives "text/plain", and a bare "text" gives "text/". A missing header gives an empty string,
  // which collect_part treats as plain text.
  std::string value = raw->substr(0, raw->find(';'));
  std::erase_if(value, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  return value.find('/') == std::string::npos ? value + "/" : value;
}

// The disposition's filename comes before the older name parameter of Content-Type.
std::optional<std::string> part_file_name(GMimeObject* object) {
  if (const char* name = g_mime_object_get_content_disposition_parameter(object, "filename"))
    return text::to_valid_utf8(name);
  if (const char* name = g_mime_object_get_content_type_parameter(object, "name")) return text::to_valid_utf8(name);
  return std::nullopt;
}

// A message carried whole (a forwarded one): an attachment whose bytes are
// that message, named after its subject when the part names no file. Its own
// parts stay inside it.
void collect_message_part(ParsedMessage* message, GMimeObject* object) {
  MimePart out;
  out.content_type = written_content_type(object);
  // A part without the header can still be a message, as in a multipart/digest, where that is the
  // default type.
  if (out.content_type.empty()) out.content_type = "message/rfc822";
  out.attachment = true;
  out.file_name = part_file_name(object);
  if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
    out.bytes = take_gchar(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
    const char* subject = g_mime_message_get_subject(inner);
    if (!out.file_name && subject && *subject) out.file_name = text::to_valid_utf8(subject) + ".eml";
  }
  // The index is taken before the push, so it points at the part about to be added.
  message->attachments.push_back(message->parts.size());
  message->parts.push_back(std::move(out));
}

// Called for each object below the top multipart, or once for a body that is a single part. It
// adds to `parts` in the order of the walk, and both `attachments` and first_text_part are indexes
// into that vector, so parts must not be reordered or removed later.
void collect_part(GMimeObject*, GMimeObject* object, gpointer data) {
  auto* message = static_cast<Collect*>(data)->message;
  if (GMIME_IS_MESSAGE_PART(object)) return collect_message_part(message, object);
  if (!GMIME_IS_PART(object)) return;  // multiparts
  GMimePart* part = GMIME_PART(object);
  MimePart out;
  out.content_type = written_content_type(object);
  if (GMIME_IS_TEXT_PART(object)) {
    if (auto as_decoded = text_as_decoded(part)) {
      out.text = std::move(*as_decoded);
    } else if (char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(object))) {
      // Valid text, as nearly all is, is kept without a second copy.
      std::string taken = take_gchar(text);
      out.text =
          text::first_invalid_utf8(taken) == std::string_view::npos ? std::move(taken) : text::to_valid_utf8(taken);
    }
  }
  if (const char* cid = g_mime_object_get_content_id(object)) out.content_id = text::to_valid_utf8(cid);
  out.file_name = part_file_name(object);
  const bool text_body = out.is("text/plain") || out.is("text/html");
  // An invitation's own calendar part, an alternative to its text, is no
  // attachment; an .ics file sent along is one.
  const bool invitation = out.is("text/calendar") && !out.file_name;
  // A part counts as an attachment if its disposition says so or if its type is none that the
  // message itself is made of. So an inline image/png is one, while text/html without a
  // disposition is not.
  out.attachment = g_mime_part_is_attachment(part) || !(text_body || invitation || out.content_type.empty());
  // A body's text can be megabytes: its bytes are decoded only where they are used.
  if (out.attachment || out.content_id) out.bytes = decoded_bytes(part);
  if (out.attachment) message->attachments.push_back(message->parts.size());
  // Only the first plain text is taken here. HTML has to wait until all parts are known, so
  // parse_message falls back to it after the walk.
  if (!out.attachment && !message->first_text_part && (out.is("text/plain") || out.content_type.empty()) && out.text) {
    message->first_text_part = message->parts.size();
  }
  message->parts.push_back(std::move(out));
}

// GMime has to be set up before its first use, and threads may arrive together. write_text_message
// and parse_message both call this before they touch GMime.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// ---- writing

struct FormatDeleter {
  // Format options are no GObject either, so Unref doesn't fit them.
  void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};
using Format = std::unique_ptr<GMimeFormatOptions, FormatDeleter>;

Format crlf_format() {
  Format format(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
  return format;
}

constexpr std::size_t kHeaderWidth = 78;

// "Name: a, b" with the list folded between items before the line grows
// past 78 characters.
std::string list_header(std::string_view name, const std::vector<std::string>& items, std::string_view separator) {
  std::string out = std::string(name) + ":";
  std::size_t line = out.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator counts as part of the item, so a comma is never pushed past the limit or onto
    // the next line.
    const std::string item = (i + 1 < items.size()) ? items[i] + std::string(separator) : items[i];
    // Example: after "To:" (3) an item of 41 characters brings the line to 45; a second one would
    // make 87, so it starts a new line. The first item is never moved down, and an item longer
    // than the limit stays whole.
    if (i > 0 && line + 1 + item.size() > kHeaderWidth) {
      out += "\r\n";
      line = 0;
    }
    // After a fold this blank is what marks the line as a continuation; without it the item would
    // read as a new header.
    out += ' ';
    out += item;
    line += 1 + item.size();
  }
  return out + "\r\n";
}

std::vector<std::string> bracketed(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) out.push_back("<" + item + ">");
  return out;
}

// Says whether the subject can be written as typed. A CR or LF is below 32 and fails the range
// test, so a subject with a line break can't take the plain path and start a header of its own.
bool plain_subject(std::string_view subject) {
  if (subject.size() > 77) return false;
  if (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) return false;
  return std::all_of(subject.begin(), subject.end(), [](char c) { return c >= 32 && c < 127; });
}

std::string subject_header(const std::string& subject) {
  if (plain_subject(subject)) return "Subject: " + subject + "\r\n";
  Format format = crlf_format();
  std::string encoded = take_gchar(g_mime_utils_header_encode_text(format.get(), subject.c_str(), "utf-8"));
  std::string header = "Subject: " + encoded;
  std::string folded = take_gchar(g_mime_utils_unstructured_header_fold(nullptr, format.get(), header.c_str()));
  // If folding gives nothing, the encoded header is sent on one line rather than lost.
  if (folded.empty()) return header + "\r\n";
  // The folder breaks lines with LF whatever the format says.
  std::string crlf;
  // A CR is added only where none stands before the LF, so an existing CRLF isn't doubled. The
  // check below then makes sure that the header ends its line.
  for (char c : folded) {
    if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += c;
  }
  if (crlf.size() < 2 || crlf.compare(crlf.size() - 2, 2, "\r\n") != 0) crlf += "\r\n";
  return crlf;
}

// RFC 5322 date in UTC: "Thu, 1 Jan 1970 00:00:00 +0000".
std::string date_header_now() {
  // Spelled out because the names must be English, and strftime would follow the process's locale.
  // The order matches tm_wday, where 0 is Sunday, and tm_mon, where 0 is January.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // Fills a local struct, so threads that write messages at once don't share one.
  gmtime_r(&now, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Date: %s, %d %s %d %02d:%02d:%02d +0000\r\n", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

// 7bit only for ASCII lines of at most 78 characters without trailing
// blanks; else the shorter of quoted-printable and base64.
bool fits_7bit(std::string_view body) {
  std::size_t line = 0;
  // Starts as a line end, so an empty body passes.
  char last = '\n';
  for (char c : body) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c == '\n') {
      if (last == ' ' || last == '\t') return false;
      // Each line counts afresh: one of 78 characters passes, one of 79 fails.
      line = 0;
    } else if (++line > kHeaderWidth) {
      return false;
    }
    last = c;
  }
  // Catches a trailing blank on a last line that has no line end.
  return last != ' ' && last != '\t';
}

Result<std::string> text_part(const std::string& body, GMimeContentEncoding encoding) {
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  // The body is handed over as unencoded bytes; `encoding`, set on the part below, is applied when
  // the part is written out.
  Ref<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  Ref<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  if (!stream || !content || !part) return fail("the message writer failed");
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding);
  Format format = crlf_format();
  std::string written = take_gchar(g_mime_object_to_string(GMIME_OBJECT(part.get()), format.get()));
  // Even an empty body gives header lines, so an empty result can only be a failure.
  if (written.empty()) return fail("the message writer failed");
  return written;
}

}  // namespace

Result<std::string> write_text_message(const OutgoingText& message) {
  // The headers are put together by hand and only the text part comes from GMime. Addresses and
  // ids are expected without angle brackets, which are added here.
  init_once();
  // The last line ends like every other.
  const std::string body = message.body.empty() || message.body.back() == '\n' ? message.body : message.body + "\n";
  std::string out = "From: <" + message.from + ">\r\n";
  out += subject_header(message.subject);
  out += list_header("To", bracketed(message.to), ",");
  if (!message.cc.empty()) out += list_header("Cc", bracketed(message.cc), ",");
  if (message.message_id) out += "Message-ID: <" + *message.message_id + ">\r\n";
  if (message.in_reply_to) out += "In-Reply-To: <" + *message.in_reply_to + ">\r\n";
  if (!message.references.empty()) out += list_header("References", bracketed(message.references), "");
  if (!message.message_id) {
    // Without an '@', rfind gives npos, and npos + 1 wraps to 0, so the whole address serves as
    // the domain.
    const auto at = message.from.rfind('@');
    out +=
        "Message-ID: <" + take_gchar(g_mime_utils_generate_message_id(message.from.substr(at + 1).c_str())) + ">\r\n";
  }
  out += date_header_now();
  out += "MIME-Version: 1.0\r\n";

  if (fits_7bit(body)) {
    ZQV_TRY(std::string part, text_part(body, GMIME_CONTENT_ENCODING_7BIT));
    // The part opens with its own Content-Type and encoding lines, which continue the header
    // block, and brings the blank line before the body. An empty line added above would push those
    // headers into the text.
    return out + part;
  }
  ZQV_TRY(std::string quoted, text_part(body, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
  ZQV_TRY(std::string base64, text_part(body, GMIME_CONTENT_ENCODING_BASE64));
  // Both forms are written out in full to compare their real sizes; at equal size base64 is taken.
  return out + (quoted.size() < base64.size() ? quoted : base64);
}

// Compares the whole type without regard to case, so "TEXT/Plain" is text/plain but "text/" is
// not.
bool MimePart::is(std::string_view type) const { return text::equal_ascii_ci(content_type, type); }

bool ParsedMessage::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::equal_ascii_ci(n, name)) return true;
  return false;
}

// Decodes the stored raw value anew on each call. Of duplicate headers the last one counts, as in
// last_raw_header.
std::optional<std::string> ParsedMessage::header_text(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers)
    if (text::equal_ascii_ci(n, name)) found = v;
  if (!found) return std::nullopt;
  return decode_text(*found);
}

// Entries without an address are left out, so the result can be shorter than the header, and its
// indexes don't match it.
std::vector<std::string> bare_addresses(const std::vector<MimeAddress>& header) {
  std::vector<std::string> out;
  for (const MimeAddress& a : header)
    if (a.address) out.push_back(*a.address);
  return out;
}

std::optional<ParsedMessage> parse_message(std::string_view raw) {
  // GLib's byte arrays count their length in 32 bits, so input of 4 GiB or more is refused before
  // GMime sees it.
  if (raw.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
  init_once();
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return std::nullopt;
  GMimeObject* object = GMIME_OBJECT(message.get());

  ParsedMessage out;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  // All headers are kept in their order, duplicates included, with raw values; decoding is left to
  // header_text.
  for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* value = g_mime_header_get_raw_value(h);
    out.headers.emplace_back(g_mime_header_get_name(h), value ? value : "");
  }
  out.subject = out.header_text("Subject");
  out.from = addresses(object, "From");
  out.to = addresses(object, "To");
  out.cc = addresses(object, "Cc");
  out.reply_to = addresses(object, "Reply-To");
  if (auto raw_date = last_raw_header(object, "Date")) {
    // A date that can't be read leaves the field absent and doesn't fail the message. The value is
    // in seconds since 1970, with the header's time zone already applied.
    if (GDateTime* when = g_mime_utils_header_decode_date(raw_date->c_str())) {
      out.date = g_date_time_to_unix(when);
      g_date_time_unref(when);
    }
  }
  if (auto raw_id = last_raw_header(object, "Message-ID")) {
    // Decoding strips the angle brackets, so the id can be compared with those in in_reply_to and
    // references.
    if (char* id = g_mime_utils_decode_message_id(raw_id->c_str()))
      out.message_id = text::to_valid_utf8(take_gchar(id));
  }
  out.in_reply_to = references(object, "In-Reply-To");
  out.references = references(object, "References");

  Collect collect{&out};
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get())) {
    // The foreach function works on multiparts alone, so a body that is a single part goes to the
    // callback directly.
    if (GMIME_IS_MULTIPART(body)) {
      g_mime_multipart_foreach(GMIME_MULTIPART(body), collect_part, &collect);
    } else {
      collect_part(nullptr, body, &collect);
    }
  }
  // Only for messages without a usable plain text: the first HTML part that has text and is no
  // attachment takes its place. If there is none, first_text_part stays unset.
  if (!out.first_text_part) {
    for (std::size_t i = 0; i < out.parts.size(); ++i) {
      const MimePart& p = out.parts[i];
      if (!p.attachment && p.is("text/html") && p.text) {
        out.first_text_part = i;
        break;
      }
    }
  }
  return out;
}

}  // namespace zqv::mail
