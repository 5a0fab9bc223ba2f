/*
 * Answers named tool calls about document files, turning each failure it detects into a refusal
 * text the caller can show. A call goes from its name to a handler, which resolves the path
 * argument, checks the file's kind where that matters, and formats what the readers return. Text
 * documents and slides are loaded whole by open_document, while PDFs and workbooks get an empty
 * marker there and are opened later from the file. The guarded entry point runs the same call in a
 * child and brings the reply back as bytes, so encode_reply and decode_reply must change together.
 */
#include "zqv-docs/handlers.hpp"

#include <algorithm>

#include "zqv-core/json/value.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/detail/paging.hpp"
#include "zqv-docs/detail/pdf.hpp"
#include "zqv-docs/detail/platform/guard.hpp"
#include "zqv-docs/detail/platform/pdf_engine.hpp"
#include "zqv-docs/detail/platform/pdfium.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/tool_list.hpp"

namespace zqv::docs {
namespace {

using json::Value;

ToolReply refused(std::string text) { return {{mcp::TextPart{std::move(text)}}, true}; }
ToolReply answered(std::string text) { return {{mcp::TextPart{std::move(text)}}, false}; }

}  // namespace

Result<SourceFile> source_of(const Value& arguments) {
  std::optional<std::string> path = arg_text(arguments, "path");
  if (!path) return fail("Give the file's path.");
  return resolve_source(*path);
}

// The two lambdas wrap the readers' differing results into one DocContent and pass errors through.
// PDF and workbook kinds return a marker without touching the file, so success here doesn't show
// that such a file can be read.
Result<DocContent> open_document(const SourceFile& file) {
  const auto text = [](Result<Document> doc) -> Result<DocContent> {
    if (!doc) return fail(std::move(doc).error());
    return DocContent(std::move(*doc));
  };
  const auto slides = [](Result<std::vector<Slide>> s) -> Result<DocContent> {
    if (!s) return fail(std::move(s).error());
    return DocContent(std::move(*s));
  };
  switch (file.kind) {
    case FileKind::Pdf: return DocContent(PdfContent{});
    case FileKind::Text: return text(read_plain_text(file.path));
    case FileKind::Rtf: return text(read_rtf_document(file.path));
    case FileKind::Doc: return text(read_word_document(file.path));
    case FileKind::Hwp: return text(read_hwp_document(file.path));
    case FileKind::Epub: return text(read_epub(file.path));
    case FileKind::Ppt: return slides(read_powerpoint(file.path));
    case FileKind::Pptx: return slides(read_pptx(file.path));
    // The XML document formats and the spreadsheets have readers of their own.
    case FileKind::Docx: return text(read_docx(file.path));
    case FileKind::Odt: return text(read_odt(file.path));
    case FileKind::Hwpx: return text(read_hwpx(file.path));
    case FileKind::Odp: return slides(read_odp(file.path));
    case FileKind::Xlsx:
    case FileKind::Xlsb:
    case FileKind::Xls:
    case FileKind::Ods:
    case FileKind::Csv:
    case FileKind::Tsv: return DocContent(WorkbookContent{});
  }
  // Reached only by a kind with no case above. Leaving out a default lets compilers that check
  // enum switches point at a newly added kind.
  return fail(std::string(kStructureDamaged));
}

// Gives each kind of content a page source and the word for its unit, such as "slide" or "sheet".
Result<OpenedUnits> open_units(const SourceFile& file) {
  Result<DocContent> content = open_document(file);
  if (!content) return fail(std::move(content).error());
  if (auto* doc = std::get_if<Document>(&*content))
    return OpenedUnits{std::make_unique<UnitList>(sections_to_units(*doc)), std::string(doc->unit)};
  if (auto* slides = std::get_if<std::vector<Slide>>(&*content))
    return OpenedUnits{std::make_unique<UnitList>(slides_to_units(*slides)), "slide"};
  if (std::holds_alternative<WorkbookContent>(*content)) {
    Result<std::unique_ptr<PageSource>> sheets = open_workbook_pages(file);
    if (!sheets) return fail(std::move(sheets).error());
    return OpenedUnits{std::move(*sheets), "sheet"};
  }
  // What remains is the PDF marker. A new DocContent alternative needs its own branch above, or it
  // would be opened as a PDF.
  Result<std::unique_ptr<PdfPages>> pdf = open_pdf(file.path);
  if (!pdf) return fail(std::move(pdf).error());
  return OpenedUnits{std::move(*pdf), "page"};
}

// The caller supplies open, so it decides how the source is obtained. With a non-null keep, the
// opened source is handed over even if the start position is refused afterwards.
ToolReply read_document_in(const SourceFile& file, const Value& arguments,
                           const std::function<Result<OpenedUnits>()>& open, std::optional<OpenedUnits>* keep) {
  Cursor start;
  // A cursor wins over pages when both are given. Either is parsed before open runs, so a
  // malformed one is refused without opening the document.
  if (std::optional<std::string> cursor = arg_text(arguments, "cursor")) {
    Result<Cursor> parsed = parse_cursor(*cursor);
    if (!parsed) return refused(parsed.error().message());
    start = *parsed;
  } else if (std::optional<std::string> pages = arg_text(arguments, "pages")) {
    Result<Cursor> parsed = parse_page_range(*pages);
    if (!parsed) return refused(parsed.error().message());
    start = *parsed;
  }
  Result<OpenedUnits> opened = open();
  if (!opened) return refused(opened.error().message());
  // The reference and the copy of the unit are taken before the move below. The move passes on the
  // owning pointer, not the source itself, so the reference stays valid.
  PageSource& source = *opened->source;
  const std::string unit = opened->unit;
  if (keep != nullptr) *keep = std::move(*opened);
  const std::size_t count = source.count();
  if (std::optional<std::string> error = check_start(file.name, count, unit, start)) return refused(*error);
  Result<Page> page = paginate(source, start, kPageTokens, kPageBytes);
  if (!page) return refused(page.error().message());
  return answered(page_answer(describe_line(file), unit, count, start, *page));
}

ToolReply tool_read_document(const Value& arguments) {
  Result<SourceFile> file = source_of(arguments);
  if (!file) return refused(file.error().message());
  return read_document_in(
      *file, arguments, [&] { return open_units(*file); }, nullptr);
}

ToolReply tool_document_info(const Value& arguments) {
  Result<SourceFile> file = source_of(arguments);
  if (!file) return refused(file.error().message());
  Result<DocContent> content = open_document(*file);
  if (!content) return refused(content.error().message());
  // The empty string is a placeholder; each branch below replaces it. Workbooks and PDFs are
  // described from the file, since their content is a bare marker.
  Result<std::string> info = std::string();
  if (auto* doc = std::get_if<Document>(&*content)) {
    info = describe_document(*doc);
  } else if (auto* slides = std::get_if<std::vector<Slide>>(&*content)) {
    info = describe_slides(*slides);
  } else if (std::holds_alternative<WorkbookContent>(*content)) {
    info = describe_workbook(*file);
  } else {
    info = describe_pdf(file->path);
  }
  if (!info) return refused(info.error().message());
  return answered(describe_line(*file) + "\n" + *info);
}

ToolReply tool_read_sheet(const Value& arguments) {
  Result<SourceFile> file = source_of(arguments);
  if (!file) return refused(file.error().message());
  // Checked before any reading, so that the refusal can name the actual kind and point to the
  // right tool.
  if (!is_spreadsheet(file->kind))
    return refused(file->name + " is a " + std::string(kind_label(file->kind)) +
                   ", not a spreadsheet: use read_document.");
  Result<std::string> text =
      read_sheet_range(*file, arg_text(arguments, "sheet"), arg_text(arguments, "range"), kPageTokens, kPageBytes);
  if (!text) return refused(text.error().message());
  return answered(std::move(*text));
}

ToolReply tool_render_pdf_page(const Value& arguments) {
  Result<SourceFile> file = source_of(arguments);
  if (!file) return refused(file.error().message());
  if (file->kind != FileKind::Pdf)
    return refused(file->name + " is a " + std::string(kind_label(file->kind)) +
                   ", not a PDF: only PDF pages can be drawn.");
  const std::optional<std::uint64_t> page = arg_u64(arguments, "page");
  // Pages count from 1, so 0 is refused like a missing number. The upper end isn't checked here,
  // as the page count arrives only with the image.
  if (!page || *page == 0) return refused("Give the page number, from 1.");
  std::uint64_t width = arg_u64(arguments, "width").value_or(1024);
  // A width of 100 becomes 400 and 5000 becomes 2000. Clamping comes before the cast to 32 bits,
  // so the cast can't cut off a large value.
  width = std::clamp<std::uint64_t>(width, 400, 2000);
  Result<PdfPageImage> image = render_pdf_page_image(file->path, *page, static_cast<std::uint32_t>(width));
  if (!image) return refused(image.error().message());
  ToolReply reply;
  reply.content.push_back(mcp::TextPart{describe_line(*file) + "\nPage " + std::to_string(*page) + " of " +
                                        std::to_string(image->page_count) + " (" + image->page_size + "), drawn at " +
                                        std::to_string(image->width) + "\u00D7" + std::to_string(image->height) +
                                        " pixels."});
  reply.content.push_back(mcp::ImagePart{std::move(image->png), "image/png"});
  return reply;
}

namespace {

using Handler = ToolReply (*)(const Value&);

// Names must match exactly, including case; nullptr means there is no such tool.
Handler handler_of(std::string_view name) {
  if (name == "read_sheet") return &tool_read_sheet;
  if (name == "render_pdf_page") return &tool_render_pdf_page;
  if (name == "document_info") return &tool_document_info;
  if (name == "read_document") return &tool_read_document;
  return nullptr;
}

// The refusal of a name no handler has, else an empty reply.
std::variant<std::string, ToolReply> call_tool_if_unknown(std::string_view name) {
  if (handler_of(name) == nullptr) return "Unknown tool: " + std::string(name);
  return ToolReply{};
}

}  // namespace

// The string alternative is used only for an unknown name; a tool that fails still returns a
// ToolReply. Exceptions from a handler end here as a general refusal.
std::variant<std::string, ToolReply> call_tool(std::string_view name, const Value& arguments) {
  Handler handler = handler_of(name);
  if (handler == nullptr) return "Unknown tool: " + std::string(name);
  try {
    return handler(arguments);
  } catch (...) {
    return refused(std::string(kFaultSentence));
  }
}

// Writes O or E for the outcome, then each part as type, length, colon and bytes: an answer
// "hello" becomes "OT5:hello". The length lets image bytes contain colons or digits. The image's
// media type isn't written, so decode_reply's "image/png" has to match what the handlers produce.
std::string encode_reply(const ToolReply& reply) {
  std::string out(1, reply.is_error ? 'E' : 'O');
  for (const mcp::ContentPart& part : reply.content) {
    const auto* text = std::get_if<mcp::TextPart>(&part);
    const std::string& bytes = text ? text->text : std::get<mcp::ImagePart>(part).bytes;
    out += text ? 'T' : 'I';
    out += std::to_string(bytes.size()) + ":";
    out += bytes;
  }
  return out;
}

// For "OT5:hello" the colon is at 3, the length is 5 and the part runs from 4 to the end at 9.
// Empty input, an unknown letter, a non-digit length or a part cut short gives nullopt, never a
// partial reply.
std::optional<ToolReply> decode_reply(std::string_view bytes) {
  if (bytes.empty() || (bytes[0] != 'E' && bytes[0] != 'O')) return std::nullopt;
  ToolReply reply;
  reply.is_error = bytes[0] == 'E';
  for (std::size_t at = 1; at < bytes.size();) {
    const char type = bytes[at++];
    const std::size_t colon = bytes.find(':', at);
    if ((type != 'T' && type != 'I') || colon == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
    }
    at = colon + 1;
    // The colon lies inside the input, so at is at most its size and the subtraction can't wrap.
    if (bytes.size() - at < length) return std::nullopt;
    std::string part(bytes.substr(at, length));
    at += length;
    if (type == 'T') {
      reply.content.push_back(mcp::TextPart{std::move(part)});
    } else {
      reply.content.push_back(mcp::ImagePart{std::move(part), "image/png"});
    }
  }
  return reply;
}

void prepare_for_children() {
  // Done once, here in the parent, not in every child: the library search
  // (which logs) and the engine's own set-up.
  static const bool prepared = [] {
    (void)load_pdfium();
    pdf_engine_warm_up();
    return true;
  }();
  (void)prepared;
}

std::variant<std::string, ToolReply> call_tool_guarded(std::string_view name, const Value& arguments,
                                                       std::chrono::milliseconds time_limit) {
  // Unknown names are answered here without starting a child, which also ensures that the outcome
  // inside the child holds a ToolReply.
  std::variant<std::string, ToolReply> unknown = call_tool_if_unknown(name);
  if (std::holds_alternative<std::string>(unknown)) return unknown;
  prepare_for_children();
  std::optional<std::string> answer = run_in_child(
      [&]() -> std::string {
        try {
          std::variant<std::string, ToolReply> outcome = call_tool(name, arguments);
          return encode_reply(std::get<ToolReply>(outcome));
        } catch (...) {
          // An empty string is no valid encoding, so decode_reply rejects it and the caller gets
          // the general refusal, just as when the child gives no answer.
          return {};
        }
      },
      time_limit);
  std::optional<ToolReply> reply = answer ? decode_reply(*answer) : std::nullopt;
  if (!reply) return refused(std::string(kFaultSentence));
  return std::move(*reply);
}

}  // namespace zqv::docs
