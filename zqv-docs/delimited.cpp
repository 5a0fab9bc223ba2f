// CSV and TSV files as one-sheet workbooks: decoded whatever their
// encoding, the separator of a .csv file sniffed, quoted fields parsed.

#include <algorithm>

#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/sheets.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/text_file.hpp"

namespace zqv::docs {
namespace {

// Declared ahead because DelimitedBook calls it, while its definition needs the walk_delimited
// template further down.
std::shared_ptr<const SheetGrid> delimited_grid(std::string_view text, char32_t separator, std::uint32_t first_row);

// The text is kept, and a window of its rows is made on request.
class DelimitedBook final : public Workbook {
 public:
  DelimitedBook(std::string name, std::string note, std::string text, char32_t separator)
      : sheets_{{std::move(name), false, false}},
        note_(std::move(note)),
        text_(std::move(text)),
        separator_(separator) {}
  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) override {
    if (name != sheets_.front().name) return nullptr;
    // One window is kept at a time, and asking for another first row walks the whole text again. A
    // null grid is remembered too, so a refused text is not walked twice for the same row.
    if (!window_ || window_->first != first_row)
      window_.emplace(first_row, delimited_grid(text_, separator_, first_row));
    return window_->second;
  }
  std::optional<std::string> note() const override { return note_; }

 private:
  std::vector<SheetEntry> sheets_;
  std::string note_;
  std::string text_;
  char32_t separator_;
  std::optional<std::pair<std::uint32_t, std::shared_ptr<const SheetGrid>>> window_;
};

std::string_view separator_words(char32_t separator) {
  if (separator == U'\t') return "tabs";
  if (separator == U';') return "semicolons";
  return "commas";
}

}  // namespace

// The separator, the quote and the line feed are ASCII, which no byte of a
// longer UTF-8 sequence can be, so the text is walked byte by byte. Each field
// goes to on_field(text, record, index); nothing holds the records whole.
template <typename OnField>
std::size_t walk_delimited(std::string_view text, char32_t separator, OnField&& on_field) {
  // The separator must be ASCII, or this cast would cut it down to some other byte.
  const char sep = static_cast<char>(separator);
  std::size_t record = 0, index = 0;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote inside quotes stands for one: "a""b" in quotes gives a"b.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    // A quote opens a quoted field at its start alone; in 5"x it is ordinary text. Inside quotes,
    // separators and line feeds are content.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == sep) {
      on_field(field, record, index++);
      field.clear();
    } else if (c == '\n') {
      on_field(field, record++, index);
      index = 0;
      field.clear();
    } else {
      field += c;
    }
  }
  // Picks up a last record without a line feed. The index test keeps the empty field after the
  // separator in "a,", while a text ending in a line feed gains no extra record.
  if (!field.empty() || index > 0) on_field(field, record++, index);
  return record;
}

Records parse_delimited(std::string_view text, char32_t separator) {
  Records records;
  walk_delimited(text, separator, [&](std::string& field, std::size_t record, std::size_t) {
    // Relies on record numbers arriving in order without gaps. Moving the field out is fine
    // because the walker clears it before using it again.
    if (records.size() == record) records.emplace_back();
    records.back().push_back(std::move(field));
  });
  return records;
}

// Scores each candidate on up to 20 non-blank lines: the separators in the first line times the
// number of lines with that same count. For "a;b;c" and "1,5;2;3" semicolons score 2 * 2 = 4, and
// commas score 0 because the first line has none.
char32_t sniff_separator(std::string_view text) {
  std::vector<std::string_view> sample;
  for (std::size_t start = 0; start < text.size() && sample.size() < 20;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r') && end < text.size()) line.remove_suffix(1);
    if (!text::trim(line).empty()) sample.push_back(line);
    start = end + 1;
  }
  char32_t best = U',';
  std::size_t best_score = 0;
  for (char32_t candidate : {U',', U';', U'\t'}) {
    std::vector<std::size_t> counts;
    for (std::string_view line : sample) {
      std::size_t fields = 0;
      // Counting through the walker leaves out separators inside quotes.
      walk_delimited(line, candidate, [&](std::string&, std::size_t record, std::size_t) { fields += record == 0; });
      counts.push_back(fields == 0 ? 0 : fields - 1);
    }
    std::size_t score = 0;
    if (!counts.empty() && counts.front() != 0)
      score = counts.front() * static_cast<std::size_t>(std::count(counts.begin(), counts.end(), counts.front()));
    // On a tie the later candidate wins, so tabs go before semicolons and semicolons before
    // commas. With no score at all, the comma stays.
    if (score > 0 && score >= best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

namespace {

// The window of the records from `first_row` on; none when the text has more
// records or fields than a sheet's addresses reach, or a record wider than a
// window.
std::shared_ptr<const SheetGrid> delimited_grid(std::string_view text, char32_t separator, std::uint32_t first_row) {
  auto grid = std::make_shared<SheetGrid>(first_row);
  std::size_t widest = 0;
  const std::size_t records =
      walk_delimited(text, separator, [&](std::string& field, std::size_t record, std::size_t index) {
        widest = std::max(widest, index + 1);
        // Empty fields are not stored but have already counted towards the width. Indexes too
        // large for the casts below are skipped here and make the whole grid null afterwards.
        if (field.empty() || record > UINT32_MAX || index > UINT32_MAX) return;
        grid->set(static_cast<std::uint32_t>(record), static_cast<std::uint32_t>(index), std::move(field));
      });
  if (grid->too_wide() || (records > 0 && (records - 1 > UINT32_MAX || widest - 1 > UINT32_MAX))) return nullptr;
  if (records > 0) {
    // Stretches the grid over the full table, empty edges included: "a,," stores one cell but
    // reaches to column index 2.
    grid->extend(0, 0);
    grid->extend(static_cast<std::uint32_t>(records - 1), static_cast<std::uint32_t>(widest - 1));
  }
  grid->finish();
  return grid;
}

}  // namespace

// Expects decoded text with "\n" line ends, since the walker would keep a "\r" as part of the
// field.
std::unique_ptr<Workbook> delimited_workbook(std::string name, std::string note, std::string text, char32_t separator) {
  return std::make_unique<DelimitedBook>(std::move(name), std::move(note), std::move(text), separator);
}

Result<std::unique_ptr<Workbook>> open_delimited(const SourceFile& file) {
  Result<std::string> bytes = read_text_file_bytes(file.path);
  if (!bytes) return fail(std::move(bytes).error());
  text::DecodedText decoded = text::decode_text_bytes(*bytes);
  // Done before sniffing and parsing, and it reaches line breaks inside quoted fields as well.
  std::string text = text::replace_all(decoded.text, "\r\n", "\n");
  const char32_t separator = file.kind == FileKind::Tsv ? U'\t' : sniff_separator(text);
  // The sheet is named after the file without its extension, "data" for "data.csv". File names
  // need not be valid UTF-8, hence the conversion.
  std::string name = file.path.has_filename() ? text::to_valid_utf8(file.path.stem().native()) : file.name;
  std::string note = "Encoding: " + decoded.encoding + (decoded.detected ? " (detected)" : "") +
                     "; values separated by " + std::string(separator_words(separator)) + ".";
  return delimited_workbook(std::move(name), std::move(note), std::move(text), separator);
}

}  // namespace zqv::docs
