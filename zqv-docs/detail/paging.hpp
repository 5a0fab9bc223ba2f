#pragma once
// read_document's paging: units cut into pages within a token and a byte
// budget, the cursors and page ranges that pick where a page starts, and the
// answer text around a page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

inline constexpr std::size_t kPageTokens = 3500;
inline constexpr std::size_t kPageBytes = 20000;

struct Cursor {
  std::size_t unit = 0;             // zero-based
  std::size_t offset = 0;           // bytes into the unit's text
  std::optional<std::size_t> last;  // zero-based index of the last unit asked for
  bool operator==(const Cursor&) const = default;
};

struct Page {
  bool finished = false;
  Cursor next;
  std::string text;
  std::size_t first = 0;
  std::size_t last = 0;
};

std::vector<PageUnit> sections_to_units(const Document& doc);
std::vector<PageUnit> slides_to_units(const std::vector<Slide>& slides);
std::string describe_slides(const std::vector<Slide>& slides);

// A failed get() ends paging with its sentence.
Result<Page> paginate(PageSource& source, const Cursor& cursor, std::size_t tokens, std::size_t bytes);

Result<Cursor> parse_page_range(std::string_view text);
Result<Cursor> parse_cursor(std::string_view text);
std::string format_cursor(const Cursor& cursor);

// The start check of read_document: none when paging may start at `start`,
// else the sentence saying the document has fewer units.
std::optional<std::string> check_start(std::string_view name, std::size_t count, std::string_view unit,
                                       const Cursor& start);

// The whole read_document answer around a page.
std::string page_answer(std::string_view describe_line, std::string_view unit, std::size_t count, const Cursor& start,
                        const Page& page);

}  // namespace zqv::docs
