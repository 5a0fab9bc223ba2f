/*
 * Cuts a document into pages that fit a token and a byte budget, and words the answer around each
 * page. Sections and slides become labelled units; a page range or cursor text becomes a Cursor;
 * paginate fills a page from there and records where the next begins; page_answer turns that into
 * a cursor for the next call. Units count from 0 inside and from 1 in text the user sees or types.
 * check_start belongs before paginate, which doesn't compare the starting unit with the count.
 */
#include "zqv-docs/detail/paging.hpp"

#include <charconv>

#include "zqv-core/text/numbers.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

constexpr std::string_view kNoText =
    "Its body has no text. It may be pictures, or its words may be only in headers, footers or master pages, which "
    "aren't read.";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves an offset back to the start of its character, since a typed cursor may point inside one.
// In "aé", offset 2 is the second byte of "é" and becomes 1. Offsets past the end become the end.
std::size_t char_start(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
  return at;
}

std::string replace_dashes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i).starts_with("\u2013") || s.substr(i).starts_with("\u2014")) {
      out += '-';
      // Both dashes take three bytes in UTF-8.
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Changes ASCII letters only, and leaves a word that starts with another character as it is.
std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

std::vector<PageUnit> sections_to_units(const Document& doc) {
  std::vector<PageUnit> units;
  const std::string total = std::to_string(doc.sections.size());
  for (std::size_t i = 0; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    std::string label = std::string(doc.unit) + " " + std::to_string(i + 1) + " of " + total;
    if (s.title) label += ": " + *s.title;
    units.push_back({std::move(label), s.text, std::nullopt});
  }
  return units;
}

// Joins title, text and notes with blank lines. A slide with none of them still gets a line of its
// own, so the reader can tell an empty slide from one left out.
std::vector<PageUnit> slides_to_units(const std::vector<Slide>& slides) {
  std::vector<PageUnit> units;
  const std::string total = std::to_string(slides.size());
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const Slide& s = slides[i];
    std::string label = "slide " + std::to_string(i + 1) + " of " + total;
    if (s.hidden) label += " (hidden)";
    std::vector<std::string> parts;
    if (s.title) parts.push_back("# " + *s.title);
    if (!s.text.empty()) parts.push_back(s.text);
    if (s.notes) parts.push_back("Speaker notes: " + *s.notes);
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "\n\n") + p;
    if (parts.empty()) text = "(No text on this slide.)";
    units.push_back({std::move(label), std::move(text), std::nullopt});
  }
  return units;
}

std::string describe_slides(const std::vector<Slide>& slides) {
  std::size_t tokens = 0;
  for (const PageUnit& u : slides_to_units(slides)) tokens += estimate_tokens(u.text);
  // Rounds up, so one token over a full page means two calls. The unit headers paginate adds
  // aren't counted, which is one reason the answer says "about".
  const std::size_t calls = (tokens + kPageTokens - 1) / kPageTokens;
  std::string out =
      std::to_string(slides.size()) + " slides. About " + text::group_thousands(tokens) +
      " tokens of text: " + (calls <= 1 ? std::string("one call") : "about " + std::to_string(calls) + " calls") +
      " with read_document (its pages picks slides, e.g. \"3-5\").";
  // Lists at most 200 slides, while the totals above cover the whole deck.
  for (std::size_t i = 0; i < slides.size() && i < 200; ++i) {
    out += "\n" + std::to_string(i + 1) + ". " + slides[i].title.value_or("(untitled)");
    if (slides[i].hidden) out += " (hidden)";
  }
  return out;
}

// Fills one page, with `a` as the token budget and `b` as the byte budget. Whole units go in while
// they fit. The first that doesn't is cut at a line end, or inside a line if the page would
// otherwise be empty.
Result<Page> paginate(PageSource& source, const Cursor& cursor, std::size_t a, std::size_t b) {
  const std::size_t count = source.count();
  Page page;
  if (count == 0) {
    page.finished = true;
    return page;
  }
  // A range that runs past the end is cut back to the last unit. Subtracting 1 relies on the empty
  // source having returned above.
  const std::size_t last_allowed = cursor.last && *cursor.last < count ? *cursor.last : count - 1;
  std::size_t tokens_used = 0;
  std::size_t bytes_used = 0;
  page.first = cursor.unit;
  for (std::size_t index = cursor.unit;; ++index) {
    // Owns a unit that had to be fetched, so that `held` stays valid for this turn of the loop. A
    // unit that peek offers is used without a copy.
    Result<PageUnit> fetched = fail(std::string());
    const PageUnit* held = source.peek(index);
    if (held == nullptr) {
      fetched = source.get(index);
      if (!fetched) return fail(std::move(fetched).error());
      held = &*fetched;
    }
    const PageUnit& unit = *held;
    // The offset belongs to the unit the cursor names; later units start at their beginning.
    const std::size_t start = index == cursor.unit ? char_start(unit.text, cursor.offset) : 0;
    std::string header;
    if (count != 1) header = "--- " + unit.label + (start > 0 ? " (continued)" : "") + " ---\n";
    // Repeats the unit's context when resuming partway, but only if it takes no more than half of
    // either budget, so that room is left for new text.
    if (start > 0 && unit.context && unit.context->size() <= b / 2 && estimate_tokens(*unit.context) <= a / 2)
      header += *unit.context + "\n";
    const std::string_view rest = std::string_view(unit.text).substr(start);
    const std::size_t header_tokens = estimate_tokens(header);
    if (bytes_used + header.size() + rest.size() <= b && tokens_used + header_tokens + estimate_tokens(rest) <= a) {
      page.text += header;
      page.text += rest;
      if (!rest.ends_with('\n')) page.text += '\n';
      bytes_used += header.size() + rest.size();
      tokens_used += header_tokens + estimate_tokens(rest);
      page.last = index;
      page.next = {index + 1, 0, cursor.last};
      if (index + 1 > last_allowed) {
        page.finished = true;
        return page;
      }
      continue;
    }
    const std::size_t tokens_left = a > tokens_used ? a - tokens_used : 0;
    const std::size_t bytes_left = b > bytes_used ? b - bytes_used : 0;
    std::size_t taken = 0;
    std::size_t line_tokens = header_tokens;
    while (taken < rest.size()) {
      const std::size_t end = rest.find('\n', taken);
      const std::size_t line_end = end == std::string_view::npos ? rest.size() : end + 1;
      const std::size_t t = estimate_tokens(rest.substr(taken, line_end - taken));
      // line_end counts from the start of rest, so it already includes the lines taken before,
      // whereas tokens are added up line by line.
      if (line_tokens + t > tokens_left || header.size() + line_end > bytes_left) break;
      line_tokens += t;
      taken = line_end;
    }
    if (taken == 0) {
      // Text on the page means an earlier unit went in, so index - 1 can't wrap. This unit is left
      // whole for the next page, with its start unchanged.
      if (!page.text.empty()) {
        page.next = {index, start, cursor.last};
        page.last = index - 1;
        return page;
      }
      // A first line too long for an empty page is cut between characters. The running estimate is
      // a quarter token per ASCII character, rounded up, and one for each other: 10 ASCII and 2
      // others make 3 + 2 = 5.
      std::size_t ascii = 0;
      std::size_t other = 0;
      while (taken < rest.size()) {
        const text::DecodedChar c = text::decode_at(rest, taken);
        const std::size_t next_ascii = ascii + (c.code_point < 0x80 ? 1 : 0);
        const std::size_t next_other = other + (c.code_point < 0x80 ? 0 : 1);
        if (header_tokens + (next_ascii + 3) / 4 + next_other > tokens_left ||
            header.size() + taken + c.length > bytes_left)
          break;
        ascii = next_ascii;
        other = next_other;
        taken += c.length;
      }
      // Takes one character even over budget. Otherwise the next cursor would equal this one and
      // the reader would never get further.
      if (taken == 0 && !rest.empty()) taken = text::decode_at(rest, 0).length;
    }
    page.text += header;
    page.text += rest.substr(0, taken);
    if (!page.text.ends_with('\n')) page.text += '\n';
    page.next = {index, start + taken, cursor.last};
    page.last = index;
    return page;
  }
}

// "5" gives units 4 to 4, "3-8" gives 2 to 7, and "10-" starts at 9 with no last unit. Zero is
// refused because numbers count from 1 and taking 1 off would wrap.
Result<Cursor> parse_page_range(std::string_view input) {
  const auto refuse = [&] {
    return fail("\"" + std::string(input) + "\" isn't a page range: write \"5\", \"3-8\" or \"10-\"");
  };
  // Long dashes are turned into hyphens first, so a range pasted from formatted text works as
  // well.
  const std::string text = replace_dashes(text::trim(input));
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    std::optional<std::uint64_t> n = whole_number(text);
    if (!n || *n == 0) return refuse();
    return Cursor{*n - 1, 0, *n - 1};
  }
  std::optional<std::uint64_t> from = whole_number(text::trim(std::string_view(text).substr(0, dash)));
  if (!from || *from == 0) return refuse();
  std::string_view after = text::trim(std::string_view(text).substr(dash + 1));
  if (after.empty()) return Cursor{*from - 1, 0, std::nullopt};
  std::optional<std::uint64_t> to = whole_number(after);
  if (!to || *to < *from) return refuse();
  return Cursor{*from - 1, 0, *to - 1};
}

// Reads unit, offset and last unit, with the later two optional: "4:1200:9" gives unit 3, offset
// 1200 and last unit 8. The offset is a byte position and isn't checked here; paginate fits it to
// the text.
Result<Cursor> parse_cursor(std::string_view input) {
  const auto refuse = [&] {
    return fail("\"" + std::string(input) +
                "\" isn't a cursor: pass the one the previous result gave, like \"4\" or "
                "\"4:1200\"");
  };
  std::string_view text = text::trim(input);
  std::vector<std::uint64_t> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    std::optional<std::uint64_t> n =
        whole_number(text::trim(text.substr(start, colon == std::string_view::npos ? text.npos : colon - start)));
    if (!n) return refuse();
    parts.push_back(*n);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // The loop above stores a part before it can end, so parts[0] exists.
  if (parts.size() > 3 || parts[0] == 0) return refuse();
  Cursor c{parts[0] - 1, parts.size() > 1 ? parts[1] : 0, std::nullopt};
  if (parts.size() == 3) {
    if (parts[2] < parts[0]) return refuse();
    c.last = parts[2] - 1;
  }
  return c;
}

// Writes what parse_cursor reads. With a last unit the offset is written even when it is 0, as in
// "4:0:9", because the last unit is known by its third place. Without one, a zero offset is
// dropped and "4" is enough.
std::string format_cursor(const Cursor& c) {
  std::string out = std::to_string(c.unit + 1);
  if (c.last) return out + ":" + std::to_string(c.offset) + ":" + std::to_string(*c.last + 1);
  if (c.offset > 0) out += ":" + std::to_string(c.offset);
  return out;
}

std::optional<std::string> check_start(std::string_view name, std::size_t count, std::string_view unit,
                                       const Cursor& start) {
  // An empty document passes, as paginate answers it with an empty, finished page.
  if (count == 0 || start.unit < count) return std::nullopt;
  const std::string u(unit);
  return std::string(name) + " has " + std::to_string(count) + " " + u + (count == 1 ? "" : "s") + ", so there is no " +
         u + " " + std::to_string(start.unit + 1) + ".";
}

std::string page_answer(std::string_view describe_line, std::string_view unit_word, std::size_t count,
                        const Cursor& start, const Page& page) {
  const std::string unit(unit_word);
  std::vector<std::string> notes;
  // Uses the offset that was asked for, while the unit number comes from the page itself.
  if (start.offset > 0) notes.push_back("starting partway through " + unit + " " + std::to_string(page.first + 1));
  if (!page.finished && page.next.offset > 0)
    notes.push_back(unit + " " + std::to_string(page.last + 1) + " continues in the next part");
  std::string note;
  for (const std::string& n : notes) note += (note.empty() ? " (" : "; ") + n;
  if (!note.empty()) note += ")";
  std::string heading;
  // A document of one unit has no numbers worth showing, so it gets a heading only when the page
  // starts or stops partway.
  if (count == 1) {
    if (!note.empty()) heading = "Part of it" + note + ":";
  } else if (page.first == page.last) {
    heading = capitalised(unit) + " " + std::to_string(page.first + 1) + " of " + std::to_string(count) + note + ":";
  } else {
    heading = capitalised(unit) + "s " + std::to_string(page.first + 1) + "\u2013" + std::to_string(page.last + 1) +
              " of " + std::to_string(count) + note + ":";
  }
  std::string closing;
  if (page.finished) {
    // Speaks of the range only when it stops short of the document: with 10 units, a last unit of
    // 7 ends the range and one of 9 ends the document.
    closing =
        start.last && *start.last + 1 < count ? "[End of the " + unit + "s asked for.]" : "[End of the document.]";
  } else {
    const std::string place =
        (page.next.offset > 0 ? "partway through " : "") + unit + " " + std::to_string(page.next.unit + 1);
    closing =
        "[More: call read_document with cursor \"" + format_cursor(page.next) + "\" to continue at " + place + ".]";
  }
  // Tested only on a finished page, since a blank page with more to come must still hand out its
  // cursor.
  if (page.finished && text::trim(page.text).empty()) return std::string(describe_line) + "\n" + std::string(kNoText);
  std::string out(describe_line);
  if (!heading.empty()) out += "\n" + heading;
  out += "\n\n";
  out += text::trim_end(page.text);
  out += "\n" + closing;
  return out;
}

}  // namespace zqv::docs
