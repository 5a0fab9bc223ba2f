/*
 * Describes the document tools as JSON, with a schema for each tool's arguments, and reads
 * arguments back out of a call. document_tools builds its entries through tool, which adds the
 * same annotations to each. On the reading side, arg_text and arg_u64 both look the argument up
 * through member and answer nullopt when it is absent or of an unusable type. They accept more
 * than the schemas ask for: numbers may arrive as strings and strings as numbers. Nothing here
 * keeps state between calls.
 */
#include "zqv-docs/detail/tool_list.hpp"

#include <charconv>
#include <cmath>

#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

using json::Value;

constexpr std::string_view kKinds =
    "PDF, Word (.docx, .doc), PowerPoint (.pptx, .ppt), spreadsheets (.xlsx, .xls, .ods, .csv, .tsv), OpenDocument "
    "(.odt, .odp), Hangul (.hwp, .hwpx), RTF, EPUB, and text or Markdown files";

Value path_schema() {
  return Value{{"type", "string"},
               {"description",
                "The file's absolute path, or a path relative to the conversation's folder. ~ is the home folder."}};
}

Value string_schema(std::string_view description) {
  return Value{{"type", "string"}, {"description", std::string(description)}};
}

// Unknown arguments are ruled out by additionalProperties, so a new argument has to be added to
// properties before clients may send it.
Value tool(std::string_view name, std::string_view title, std::string description, Value properties, Value required) {
  Value schema{{"type", "object"},
               {"properties", std::move(properties)},
               {"required", std::move(required)},
               {"additionalProperties", false}};
  return Value{{"name", std::string(name)},
               {"description", std::move(description)},
               {"inputSchema", std::move(schema)},
               {"annotations", tool_annotations(title)}};
}

// The pointer refers into arguments, so it is good only while that value lives unchanged.
// Arguments that aren't an object count as having no members.
const Value* member(const Value& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(std::string(name));
  return it == arguments.end() ? nullptr : &*it;
}

// Expects a number; both routes to it check is_number first. Whole values pass however they are
// written, so 3.0 gives 3, while -1 and 2.5 give nullopt.
std::optional<std::uint64_t> number_u64(const Value& v) {
  // Tested before the signed case, so values above INT64_MAX keep their full range.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const std::int64_t n = v.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
  // The literal is 2^64, the first double too large for the type. Converting it or anything above
  // would be undefined behaviour, so such values become UINT64_MAX.
  if (d >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);
}

}  // namespace

// These hints promise that a call only reads and can be repeated without further effect. As tool
// attaches them to every entry, a tool that changes files would need different ones.
Value tool_annotations(std::string_view title) {
  return Value{{"title", std::string(title)},
               {"readOnlyHint", true},
               {"destructiveHint", false},
               {"idempotentHint", true},
               {"openWorldHint", false}};
}

Value document_tools() {
  // One string feeds both descriptions below, so the kinds of file they name can't drift apart.
  const std::string kinds(kKinds);
  Value tools = Value::array();
  tools.push_back(tool("document_info", "Describe a document",
                       "Describe a document before reading it: its pages, sections, chapters, slides or sheets, its "
                       "outline, and how many read_document calls it takes. Use it first on a long file. Reads " +
                           kinds + ".",
                       Value{{"path", path_schema()}}, Value::array({"path"})));
  tools.push_back(tool(
      "read_document", "Read a document",
      "Read a document's text as Markdown: " + kinds +
          ". A long file comes back a part at a time: each result ends by saying how to continue (with a cursor) or "
          "that the file has ended. Use pages to read chosen pages, slides, sheets, sections or chapters.",
      Value{{"path", path_schema()},
            {"pages", string_schema("Which pages (PDF), slides (presentations), sheets (spreadsheets), sections "
                                    "(documents) or chapters (EPUB) to read: \"5\", \"3-8\" or \"10-\". Default: from "
                                    "the start.")},
            {"cursor", string_schema("Continue where the previous result stopped: the cursor it gave, as written.")}},
      Value::array({"path"})));
  tools.push_back(tool(
      "read_sheet", "Read spreadsheet cells",
      "Read cells from a spreadsheet (.xlsx, .xlsm, .xlsb, .xls, .ods) or a CSV or TSV file as a Markdown table with "
      "row numbers and column letters. Values are as last saved; formulas aren't recalculated.",
      Value{{"path", path_schema()},
            {"sheet", string_schema("The sheet's name, or its number (1 is the first). Default: the first sheet.")},
            {"range", string_schema("The cells to read, like \"A1:F200\", \"B7\", \"A:C\" or \"3:10\". Default: all "
                                    "of the sheet's cells.")}},
      Value::array({"path"})));
  // The limits on page and width are told to the client in the schema; arg_u64 doesn't apply them,
  // so a width of 50 comes out of it as 50.
  tools.push_back(tool(
      "render_pdf_page", "Look at a PDF page",
      "Draw one page of a PDF as an image, to look at a scanned page, a chart, or a layout that read_document's text "
      "doesn't capture.",
      Value{{"path", path_schema()},
            {"page", Value{{"type", "integer"}, {"minimum", 1}, {"description", "The page number, from 1."}}},
            {"width", Value{{"type", "integer"},
                            {"minimum", 400},
                            {"maximum", 2000},
                            {"description", "The image's width in pixels. Default 1024; more for small print."}}}},
      Value::array({"path", "page"})));
  return tools;
}

// A JSON 3 or 3.0 gives "3", so a page or sheet sent as a number still works as text. Booleans,
// null, arrays and objects count as absent.
std::optional<std::string> arg_text(const Value& arguments, std::string_view name) {
  const Value* v = member(arguments, name);
  if (v == nullptr) return std::nullopt;
  std::string text;
  if (v->is_string()) {
    text = v->get<std::string>();
  } else if (v->is_number()) {
    if (std::optional<std::uint64_t> n = arg_u64(arguments, name)) {
      text = std::to_string(*n);
    } else {
      // Numbers arg_u64 turns down, such as -1 or 2.5, keep their JSON spelling, leaving it to the
      // caller to judge them.
      text = json::to_compact(*v);
    }
  } else {
    return std::nullopt;
  }
  // Blank text counts as absent, but other text is returned with its outer spaces intact.
  if (text::trim(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> arg_u64(const Value& arguments, std::string_view name) {
  const Value* v = member(arguments, name);
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return number_u64(*v);
  if (!v->is_string()) return std::nullopt;
  // get_ref avoids a copy, and the trimmed view stays valid because the string belongs to
  // arguments.
  return whole_number(text::trim(v->get_ref<const std::string&>()));
}

}  // namespace zqv::docs
