/*
 * Turns RTF bytes into headings, paragraphs and Markdown tables in a single pass. RtfParser keeps
 * a stack of groups, and the top one decides whether a byte is body text, part of the font table
 * or skipped. Body bytes wait in a buffer until the code page changes or something else has to be
 * written, then are decoded into the current paragraph. Control words end paragraphs, cells and
 * rows; finished pieces become blocks, which build_sections receives at the end. The buffer must
 * be flushed before anything else touches the paragraph, or text would come out of order.
 */
#include "zqv-docs/detail/rtf.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"

namespace zqv::docs {
namespace {

enum class GroupKind { Normal, FontTable, Skipped };

struct RtfGroup {
  unsigned skip_count = 1;
  std::optional<std::uint16_t> font_code_page;
  GroupKind kind = GroupKind::Normal;
};

// Groups opened by these words hold no body text, and groups nested in them are skipped as well. A
// field's instruction is listed but its result is not, so the text a field shows is kept. The
// array size has to match the list: too small doesn't compile, and too large leaves empty names at
// the end.
constexpr std::array<std::string_view, 47> kSkippedDestinations{"annotation",  "atnauthor",    "atnid",
                                                                "atrfend",     "atrfstart",    "background",
                                                                "bkmkend",     "bkmkstart",    "colorschememapping",
                                                                "colortbl",    "datastore",    "docvar",
                                                                "filetbl",     "fldinst",      "footer",
                                                                "footerf",     "footerl",      "footerr",
                                                                "footnote",    "generator",    "header",
                                                                "headerf",     "headerl",      "headerr",
                                                                "info",        "latentstyles", "listoverridetable",
                                                                "listpicture", "listtable",    "mmathPr",
                                                                "nonshppict",  "object",       "objdata",
                                                                "pgdsctbl",    "pict",         "revtbl",
                                                                "rsidtbl",     "shpinst",      "shprslt",
                                                                "stylesheet",  "tc",           "template",
                                                                "themedata",   "userprops",    "wgrffmtfilter",
                                                                "xe",          "xmlnstbl"};

// Maps a font's charset number to a code page, such as 204 to 1251, which code_page_encoding then
// names "windows-1251". With nullopt the font isn't recorded, and its text falls back to the
// document's code page.
std::optional<std::uint16_t> charset_code_page(std::int32_t charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return std::nullopt;
  }
}

// The WHATWG encoding of a Windows code page number; windows-1252 when none.
std::string code_page_encoding(std::uint16_t cp) {
  if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
  switch (cp) {
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 866: return "IBM866";
    case 10000: return "macintosh";
    case 10007: return "x-mac-cyrillic";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    // The WHATWG standard treats ISO-8859-1 as windows-1252, hence the same name as the default.
    case 28591: return "windows-1252";
    case 28592: return "ISO-8859-2";
    case 28595: return "ISO-8859-5";
    case 20932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 54936: return "gb18030";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 65001: return "UTF-8";
    default: return "windows-1252";
  }
}

// ASCII letters only, whatever the locale, as control words are made of nothing else.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Good for one input: run leaves its state in the members and moves the blocks out, so each
// document needs a new parser.
class RtfParser {
 public:
  Document run(std::string_view b) {
    std::size_t at = 0;
    while (at < b.size()) {
      const char c = b[at];
      if (c == '\\') {
        if (at + 1 >= b.size()) break;
        const char next = b[at + 1];
        if (is_letter(next)) {
          std::size_t end = at + 1;
          while (end < b.size() && is_letter(b[end])) ++end;
          const std::string_view word = b.substr(at + 1, end - at - 1);
          const std::size_t number_start = end;
          if (end < b.size() && b[end] == '-') ++end;
          while (end < b.size() && b[end] >= '0' && b[end] <= '9') ++end;
          // Stays empty when there are no digits, only a minus sign, or a number too large for 32
          // bits; words that need a number are then ignored.
          std::optional<std::int32_t> parameter;
          std::int32_t value = 0;
          const std::string_view digits = b.substr(number_start, end - number_start);
          if (auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
              ec == std::errc() && p == digits.data() + digits.size())
            parameter = value;
          // One space after a control word only marks its end and isn't text; a second space would
          // be.
          if (end > number_start && end < b.size() && b[end] == ' ') {
            ++end;
          } else if (end == number_start && end < b.size() && b[end] == ' ') {
            ++end;
          }
          at = end;
          // Raw binary data follows, which can contain braces and backslashes, so it is jumped
          // over by its length and not parsed. A length that reaches the end of the input ends the
          // loop, and the text gathered so far is still returned.
          if (word == "bin") {
            if (parameter && *parameter > 0) {
              if (static_cast<std::size_t>(*parameter) >= b.size() - at) break;
              at += static_cast<std::size_t>(*parameter);
            }
            continue;
          }
          control_word(word, parameter);
          continue;
        }
        // Cleared before the switch so that the star holds only for a control word that follows
        // it, not past another control symbol.
        star_ = false;
        at += 2;
        switch (next) {
          case '\n':
          // A backslash before a line end means the same as \par, while a bare line end in the
          // source is ignored further down.
          case '\r': control_word("par", std::nullopt); break;
          case '\'': {
            if (at + 2 > b.size()) {
              at = b.size();
              break;
            }
            const int hi = text::hex_digit_value(b[at]);
            const int lo = text::hex_digit_value(b[at + 1]);
            at += 2;
            // Goes through push_byte, not straight into the paragraph, because one character can
            // take two such escapes in an encoding like Shift_JIS.
            if (hi >= 0 && lo >= 0) push_byte(static_cast<char>(hi * 16 + lo));
            break;
          }
          case '*': star_ = true; break;
          case '\\':
          case '{':
          case '}': push_byte(next); break;
          case '_':
            if (top().kind == GroupKind::Normal) push_text("-");
            break;
          case '~':
            if (top().kind == GroupKind::Normal) push_text(" ");
            break;
          default: break;
        }
        continue;
      }
      ++at;
      if (c == '{') {
        flush_bytes();
        // Copies the current state, which is how a skipped group stays skipped at every depth
        // inside it.
        groups_.push_back(top());
      } else if (c == '}') {
        flush_bytes();
        if (top().kind == GroupKind::FontTable) finish_font();
        // The outermost group is never removed, so top() has an element even when the input has
        // too many closing braces.
        if (groups_.size() > 1) groups_.pop_back();
      } else if (c != '\n' && c != '\r') {
        push_byte(c);
      }
    }
    flush_bytes();
    // Forced, so that text still waiting in a table context becomes a paragraph and isn't lost.
    // flush_table then writes rows that no later paragraph has pushed out.
    end_paragraph(true);
    flush_table();
    return build_sections(std::move(blocks_), tables_);
  }

 private:
  // The font table entry being read. Its number and code page come in separate control words, so
  // it is kept here until finish_font.
  struct PendingFont {
    std::uint32_t number;
    std::optional<std::uint16_t> code_page;
  };

  RtfGroup& top() { return groups_.back(); }

  // Receives each plain or escaped byte and treats it by the kind of the current group.
  void push_byte(char b) {
    switch (top().kind) {
      case GroupKind::Normal: {
        if (skip_counter_ > 0) {
          --skip_counter_;
          return;
        }
        const std::uint16_t cp = top().font_code_page.value_or(document_code_page_);
        // A run is decoded with a single encoding, so bytes from the old code page are written out
        // before the first byte of the new one.
        if (cp != pending_code_page_) {
          flush_bytes();
          pending_code_page_ = cp;
        }
        pending_ += b;
        return;
      }
      case GroupKind::FontTable:
        // A semicolon ends a font entry; the font's name itself isn't kept.
        if (b == ';') finish_font();
        return;
      case GroupKind::Skipped: return;
    }
  }

  // Adds text that is already UTF-8. Waiting bytes come before it in the source, so they are
  // decoded first.
  void push_text(std::string_view t) {
    if (top().kind != GroupKind::Normal) return;
    flush_bytes();
    paragraph_ += t;
  }

  // Decodes the waiting bytes as one run, so characters of several bytes stay whole. A byte order
  // mark at the start of the run overrides the code page and is removed.
  void flush_bytes() {
    if (pending_.empty()) return;
    std::string_view run = pending_;
    if (run.size() >= 3 && run.starts_with("\xEF\xBB\xBF")) {
      paragraph_ += text::to_valid_utf8(run.substr(3));
    } else if (run.size() >= 2 && run.starts_with("\xFF\xFE")) {
      paragraph_ += text::decode_charset(run.substr(2), "UTF-16LE");
    } else if (run.size() >= 2 && run.starts_with("\xFE\xFF")) {
      paragraph_ += text::decode_charset(run.substr(2), "UTF-16BE");
    } else {
      const std::string encoding = code_page_encoding(pending_code_page_);
      paragraph_ += encoding == "UTF-8" ? text::to_valid_utf8(run) : text::decode_charset(run, encoding);
    }
    pending_.clear();
  }

  // Does nothing without a pending entry, so calling it at a semicolon, at the next \f and again
  // at the closing brace does no harm.
  void finish_font() {
    if (pending_font_ && pending_font_->code_page) fonts_[pending_font_->number] = *pending_font_->code_page;
    pending_font_.reset();
  }

  // The order of the tests matters: the font table is recognised even behind a star, its own words
  // are handled before the skip rules, and words in skipped groups never reach the text commands.
  void control_word(std::string_view word, std::optional<std::int32_t> n) {
    const bool star = star_;
    star_ = false;
    const GroupKind kind = top().kind;
    if (word == "fonttbl") {
      flush_bytes();
      top().kind = GroupKind::FontTable;
      return;
    }
    if (kind == GroupKind::FontTable) {
      if (word == "f" && n) {
        finish_font();
        pending_font_ = PendingFont{static_cast<std::uint32_t>(*n), std::nullopt};
      } else if (word == "cpg" && n && pending_font_) {
        // A negative number becomes a large unsigned one, so the one comparison rejects both ends
        // of the range.
        const auto u = static_cast<std::uint32_t>(*n);
        pending_font_->code_page =
            u < 65536 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(u)) : std::nullopt;
      } else if (word == "fcharset" && n && pending_font_) {
        pending_font_->code_page = charset_code_page(*n);
      }
      return;
    }
    // A star marks a destination that a reader may ignore, so any starred group is skipped,
    // whether its word is in the list or not.
    if (star ||
        std::find(kSkippedDestinations.begin(), kSkippedDestinations.end(), word) != kSkippedDestinations.end()) {
      flush_bytes();
      top().kind = GroupKind::Skipped;
      return;
    }
    if (kind == GroupKind::Skipped) return;
    if (word == "f" && n) {
      auto it = fonts_.find(static_cast<std::uint32_t>(*n));
      // A font without a recorded code page clears the group's setting, and push_byte then uses
      // the document's.
      top().font_code_page = it == fonts_.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
    } else if (word == "u" && n) {
      unicode(*n);
    } else if (word == "uc" && n) {
      top().skip_count = *n < 1 ? 0u : static_cast<unsigned>(*n);
    } else if (word == "par" || word == "sect" || word == "page") {
      end_paragraph(false);
    } else if (word == "line") {
      push_text("\n");
    } else if (word == "tab") {
      push_text("\t");
    } else if (word == "pard") {
      // Resets the paragraph's properties, so a heading level or table mark lasts until the next
      // \pard and not just to the next \par.
      heading_.reset();
      in_table_ = false;
    } else if (word == "intbl") {
      in_table_ = true;
    } else if (word == "cell") {
      // Closes the cell with what the paragraph holds, an empty cell included, so that columns
      // keep their places.
      flush_bytes();
      row_.emplace_back(text::trim(paragraph_));
      paragraph_.clear();
    } else if (word == "row") {
      flush_bytes();
      if (!row_.empty()) rows_.push_back(std::move(row_));
      row_.clear();
    } else if (word == "outlinelevel" && n) {
      // Outline levels count from 0 and headings from 1, so level 2 becomes heading 3. Values
      // outside 0 to 8 leave the heading as it was.
      if (*n >= 0 && *n <= 8) heading_ = static_cast<std::uint8_t>(*n + 1);
    } else if (word == "ansicpg" && n) {
      const auto u = static_cast<std::uint32_t>(*n);
      document_code_page_ = u < 65536 ? static_cast<std::uint16_t>(u) : 1252;
    } else if (word == "emdash") {
      push_text("\u2014");
    } else if (word == "endash") {
      push_text("\u2013");
    } else if (word == "bullet") {
      push_text("\u2022");
    } else if (word == "lquote") {
      push_text("\u2018");
    } else if (word == "rquote") {
      push_text("\u2019");
    } else if (word == "ldblquote") {
      push_text("\u201C");
    } else if (word == "rdblquote") {
      push_text("\u201D");
    } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
      push_text(" ");
    }
  }

  // RTF writes the code unit as a signed 16-bit number, and the mask undoes the sign: -10179 gives
  // 0xD83D. That is a high surrogate, kept until the next call; if -8704 (0xDE00) follows, the two
  // make U+1F600. A low surrogate without a high one becomes the replacement character, and a high
  // one without a low one is dropped.
  void unicode(std::int32_t n) {
    flush_bytes();
    const auto v = static_cast<char32_t>(static_cast<std::uint32_t>(n) & 0xFFFF);
    const std::optional<char32_t> high = high_surrogate_;
    high_surrogate_.reset();
    if (v >= 0xD800 && v <= 0xDBFF) {
      high_surrogate_ = v;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      text::append_utf8(paragraph_,
                        high ? 0x10000 + ((*high - 0xD800) << 10) + (v - 0xDC00) : text::replacement_character);
    } else {
      text::append_utf8(paragraph_, v);
    }
    skip_counter_ = top().skip_count;
  }

  void end_paragraph(bool forced) {
    flush_bytes();
    // Inside a table a paragraph end is only a line break in the cell; the text stays in
    // paragraph_ until \cell takes it.
    if (!forced && in_table_) {
      paragraph_ += '\n';
      return;
    }
    const std::string text(text::trim(paragraph_));
    paragraph_.clear();
    // An empty paragraph returns before flush_table, so blank lines between rows don't split a
    // table in two.
    if (text.empty()) return;
    // The rows came before this text, so their table has to be added first to keep document order.
    flush_table();
    if (heading_) {
      std::string words = words_joined(text);
      blocks_.emplace_back(Heading{std::move(words), *heading_});
    } else {
      blocks_.emplace_back(Paragraph{text});
    }
  }

  // Turns the collected rows into one table block and counts it for build_sections. Without rows
  // it does nothing, so it can be called at any point.
  void flush_table() {
    if (rows_.empty()) return;
    for (auto& row : rows_)
      for (std::string& cell : row) cell = escape_markdown_cell(cell);
    ++tables_;
    blocks_.emplace_back(Table{render_table_markdown(rows_)});
    rows_.clear();
  }

  std::vector<RtfGroup> groups_{RtfGroup{}};
  std::string pending_;
  std::uint16_t pending_code_page_ = 1252;
  std::uint16_t document_code_page_ = 1252;
  std::string paragraph_;
  unsigned skip_counter_ = 0;
  std::optional<char32_t> high_surrogate_;
  std::optional<std::uint8_t> heading_;
  bool in_table_ = false;
  bool star_ = false;
  std::vector<std::string> row_;
  TableRows rows_;
  std::unordered_map<std::uint32_t, std::uint16_t> fonts_;
  std::optional<PendingFont> pending_font_;
  std::vector<Block> blocks_;
  std::size_t tables_ = 0;
};

}  // namespace

Document parse_rtf(std::string_view bytes) { return RtfParser().run(bytes); }

// Only reading the file can fail; parse_rtf returns a document for any bytes.
Result<Document> read_rtf_document(const std::filesystem::path& path) {
  Result<std::string> bytes = read_text_file_bytes(path);
  if (!bytes) return fail(bytes.error().message());
  return parse_rtf(*bytes);
}

}  // namespace zqv::docs
