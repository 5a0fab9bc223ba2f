// OpenDocument text documents and presentations: content.xml walked into
// headings, list lines, paragraphs and tables, or into slides.

#include "zqv-docs/detail/odf.hpp"

#include <algorithm>
#include <limits>

#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// An unsigned decimal attribute; `fallback` when missing or malformed.
std::uint64_t count_attr(const XmlElement& e, std::string_view name, std::uint64_t fallback) {
  const std::optional<std::string_view> v = e.attr(name);
  if (!v) return fallback;
  return whole_number(*v).value_or(fallback);
}

// The element's inline text with the space around it removed; empty when the element holds only
// blanks.
std::string trimmed_inline(const XmlElement& e) {
  std::string text;
  odf_inline_text(e, text);
  return std::string(text::trim(text));
}

// The parsed parts a reader needs. Only `content` is required.
struct OdfParts {
  XmlElement content;
  std::optional<XmlElement> meta;
};

Result<OdfParts> open_odf_parts(const std::filesystem::path& path) {
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail(std::move(zip).error());
  Result<std::optional<XmlElement>> content = zip->read_xml("content.xml");
  if (!content) return fail(std::move(content).error());
  if (!*content) return fail("The file is damaged: it has no content.xml.");
  OdfParts parts{std::move(**content), std::nullopt};
  // A missing or unreadable meta.xml is ignored: it supplies only the title and author, and the
  // text can be read without them.
  if (Result<std::optional<XmlElement>> meta = zip->read_xml("meta.xml"); meta && *meta) parts.meta = std::move(**meta);
  return parts;
}

// The first child of the content root's "body" named `kind`, as the ODF readers need it.
const XmlElement* body_of(const XmlElement& content, std::string_view kind) {
  const XmlElement* body = content.child("body");
  return body ? body->child(kind) : nullptr;
}

// The numbered styles are collected before any walking, because walk_body and walk_list look them
// up to choose between a number and a dash.
OdfWalker walker_for(const XmlElement& content) {
  OdfWalker walker;
  if (const XmlElement* styles = content.child("automatic-styles"))
    odf_numbered_list_styles(*styles, "list-style", walker.numbered_styles);
  return walker;
}

std::vector<std::string> texts_of(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(std::visit([](const auto& v) { return v.text; }, b));
  return out;
}

std::string joined_with_blank(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The most cells kept of one row, repeats included.
constexpr std::size_t kRowCells = 256;

}  // namespace

// Appends the text of an element and its descendants in order. Elements not named below, such as
// spans and links, are entered as if their content stood in the paragraph itself.
void odf_inline_text(const XmlElement& element, std::string& out) {
  for (const XmlNode& node : element.children) {
    if (const std::string* t = node.text()) {
      out += *t;
      continue;
    }
    const XmlElement& e = *node.element();
    const std::string& n = e.name;
    if (n == "s") {
      // One element stands for a run of spaces: a "c" of 3 adds three and a missing one adds a
      // single space. The cap of 100 keeps a damaged count from filling memory.
      out.append(std::min<std::uint64_t>(count_attr(e, "c", 1), 100), ' ');
    } else if (n == "tab") {
      out += '\t';
    } else if (n == "line-break") {
      out += '\n';
    } else if (n == "note" || n == "ruby-text" || n == "annotation" || n == "annotation-end" || n == "bookmark-ref" ||
               n == "tracked-changes") {
      // Notes, comments and the like are anchored in mid-sentence, and their text would otherwise
      // break into it.
      continue;
    } else if (n == "frame" || n == "text-box") {
      // Each non-empty child of a frame or text box starts a new line, which keeps it apart from
      // the surrounding sentence.
      for (const XmlNode& child : e.children)
        if (const XmlElement* c = child.element()) {
          const std::string t = trimmed_inline(*c);
          if (!t.empty()) out += "\n" + t;
        }
    } else {
      odf_inline_text(e, out);
    }
  }
}

// One entry for each child element of the cell that has text, so the caller can choose how to join
// them.
std::vector<std::string> cell_texts(const XmlElement& cell) {
  std::vector<std::string> out;
  for (const XmlNode& node : cell.children)
    if (const XmlElement* c = node.element()) {
      std::string t = trimmed_inline(*c);
      if (!t.empty()) out.push_back(std::move(t));
    }
  return out;
}

// Adds the names of the styles whose lists are numbered. A style describes several levels, but
// only its first child element is looked at and decides for the whole style.
void odf_numbered_list_styles(const XmlElement& automatic_styles, std::string_view element_name,
                              std::set<std::string>& names) {
  for (const XmlNode& node : automatic_styles.children) {
    const XmlElement* style = node.element();
    if (style == nullptr || style->name != element_name) continue;
    const XmlElement* first = nullptr;
    for (const XmlNode& c : style->children)
      if ((first = c.element()) != nullptr) break;
    if (first != nullptr && first->name == "list-level-style-number")
      if (std::optional<std::string_view> name = style->attr("name")) names.emplace(*name);
  }
}

// Appends the table's rows in order, going into header rows and row groups, which may themselves
// be nested.
void odf_table_rows(const XmlElement& element, TableRows& out) {
  for (const XmlNode& node : element.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    if (e->name == "table-row") {
      std::vector<std::string> row;
      for (const XmlNode& cn : e->children) {
        const XmlElement* cell = cn.element();
        if (cell == nullptr) continue;
        // A covered cell, hidden under a merged neighbour, keeps this empty text but still takes
        // its column. Dropping it would shift the cells after it to the left.
        std::string text;
        if (cell->name == "table-cell") {
          for (const std::string& t : cell_texts(*cell)) text += (text.empty() ? "" : "\n") + t;
          text = escape_markdown_cell(text);
        } else if (cell->name != "covered-table-cell") {
          continue;
        }
        // One element can stand for many equal cells. The count is held to 1..256 and the row to
        // 256 cells, so a filler cell repeated 16384 times stays small.
        const std::uint64_t repeat = std::clamp<std::uint64_t>(count_attr(*cell, "number-columns-repeated", 1), 1, 256);
        for (std::uint64_t i = 0; i < repeat && row.size() < kRowCells; ++i) row.push_back(text);
      }
      // Repeated rows are written out at most 16 times: a count of 1000 gives 16 rows, and 0 gives
      // one.
      const std::uint64_t rows = std::clamp<std::uint64_t>(count_attr(*e, "number-rows-repeated", 1), 1, 16);
      for (std::uint64_t i = 0; i < rows; ++i) out.push_back(row);
    } else if (e->name == "table-rows" || e->name == "table-row-group" || e->name == "table-header-rows") {
      odf_table_rows(*e, out);
    }
  }
}

// Cuts the table down to its used area before rendering: columns to the right of the last
// non-empty cell and rows without text go. The rows "a", "", "" and "", "b", "" have width 2.
std::string odf_table_markdown(const XmlElement& table) {
  TableRows rows;
  odf_table_rows(table, rows);
  std::size_t width = 0;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) width = std::max(width, i + 1);
  TableRows kept;
  for (auto& row : rows) {
    // Only longer rows are cut here; shorter ones aren't padded.
    if (row.size() > width) row.resize(width);
    // Empty rows are dropped wherever they stand, also between filled ones.
    if (std::any_of(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }))
      kept.push_back(std::move(row));
  }
  return render_table_markdown(kept);
}

// Turns the children of a body or container into blocks in reading order. Sections, text boxes and
// index bodies are entered with the same `out`, so their content lies flat among the rest; an
// element of another kind is skipped.
void OdfWalker::walk_body(const XmlElement& element, std::vector<Block>& out) {
  for (const XmlNode& node : element.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    const std::string& n = e->name;
    if (n == "p") {
      std::string t = trimmed_inline(*e);
      if (!t.empty()) out.push_back(Paragraph{std::move(t)});
    } else if (n == "h") {
      std::string raw;
      odf_inline_text(*e, raw);
      std::string t = words_joined(raw);
      std::optional<std::uint64_t> level;
      if (std::optional<std::string_view> v = e->attr("outline-level")) level = whole_number(*v);
      // A missing, malformed or over-255 level counts as 1. Otherwise 0 becomes 1 and 12 becomes
      // 9.
      const std::uint8_t clamped =
          (!level || *level > 255) ? 1 : static_cast<std::uint8_t>(std::clamp<std::uint64_t>(*level, 1, 9));
      if (!t.empty()) out.push_back(Heading{std::move(t), clamped});
    } else if (n == "list") {
      // Each outermost list gets the next number. Lists nested in it go through walk_list directly
      // and share that number, which makes their items one list.
      const std::size_t number = list_count++;
      const std::optional<std::string_view> style = e->attr("style-name");
      walk_list(*e, number, 0, style && numbered_styles.count(std::string(*style)) > 0, out);
    } else if (n == "table") {
      ++table_count;
      // A table that renders to nothing adds no block, though it has been counted.
      std::string t = odf_table_markdown(*e);
      if (!t.empty()) out.push_back(Table{std::move(t)});
    } else if (n == "section" || n == "text-box" || n == "index-body") {
      walk_body(*e, out);
    }
  }
}

// Writes one ListItem for each paragraph or heading with text, and calls itself with `depth + 1`
// for nested lists. `number` stays that of the outermost list.
void OdfWalker::walk_list(const XmlElement& list, std::size_t number, std::size_t depth, bool numbered,
                          std::vector<Block>& out) {
  // Packs list and depth into one key: list 2 at depth 1 gives 33. Capping the depth at 15 keeps
  // the key within the 16 slots of its own list.
  const std::uint64_t key = static_cast<std::uint64_t>(number) * 16 + std::min<std::size_t>(depth, 15);
  // Reset on entry, so each nested list starts again at 1 even after another at the same depth.
  list_counters[key] = 0;
  std::vector<const XmlElement*> items;
  for (std::string_view kind : {"list-item", "list-header"})
    for (const XmlNode& node : list.children)
      if (const XmlElement* e = node.element(); e != nullptr && e->name == kind) items.push_back(e);
  for (const XmlElement* item : items)
    for (const XmlNode& node : item->children) {
      const XmlElement* e = node.element();
      if (e == nullptr) continue;
      if (e->name == "list") {
        // A nested list that names no style is numbered or not as its parent is; one that names a
        // style follows that.
        bool nested = numbered;
        if (std::optional<std::string_view> style = e->attr("style-name"))
          nested = numbered_styles.count(std::string(*style)) > 0;
        walk_list(*e, number, depth + 1, nested, out);
      } else if (e->name == "p" || e->name == "h") {
        const std::string t = trimmed_inline(*e);
        // Skipped before the counter moves, so an empty paragraph doesn't use up a number.
        if (t.empty()) continue;
        std::string marker = "-";
        if (numbered) {
          std::uint32_t& counter = list_counters[key];
          // Stays at the maximum rather than wrapping round to 0.
          if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
          marker = std::to_string(counter) + ".";
        }
        // At depth 1 the third numbered item with text "x" becomes "  3. x".
        out.push_back(ListItem{std::string(2 * depth, ' ') + marker + " " + t, "odf-" + std::to_string(number)});
      }
    }
}

// Tries the names in the order given and returns the first non-blank text, so a blank field falls
// through to the next name. A null root gives none.
std::optional<std::string> odf_meta_field(const XmlElement* meta_root, std::initializer_list<std::string_view> names) {
  const XmlElement* meta = meta_root ? meta_root->child("meta") : nullptr;
  if (meta == nullptr) return std::nullopt;
  for (std::string_view name : names) {
    const XmlElement* e = meta->child(name);
    if (e == nullptr) continue;
    std::string text;
    e->append_text(text);
    std::string_view t = text::trim(text);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// Collects a slide's title and text lines from its shapes in document order. Groups are entered
// with the same `title` and `lines`, so a title inside a group is found too.
void odp_slide_shapes(OdfWalker& walker, const XmlElement& container, std::optional<std::string>& title,
                      std::vector<std::string>& lines) {
  for (const XmlNode& node : container.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    if (e->name == "g") {
      odp_slide_shapes(walker, *e, title, lines);
      continue;
    }
    if (e->name != "frame" && e->name != "custom-shape" && e->name != "rect") continue;
    if (const XmlElement* table = e->child("table")) {
      // The blank lines on both sides keep the Markdown table from running into the bullets around
      // it.
      lines.emplace_back();
      lines.push_back(odf_table_markdown(*table));
      lines.emplace_back();
      continue;
    }
    const XmlElement* box = e->child("text-box");
    std::vector<Block> blocks;
    // A frame keeps its text in a text box, while other shapes hold their paragraphs directly, so
    // the shape itself is walked when it has no box.
    walker.walk_body(box ? *box : *e, blocks);
    if (blocks.empty()) continue;
    // The first title shape with text becomes the slide's title and is left out of the lines. A
    // later one is treated as ordinary text.
    if (e->attr("class") == std::optional<std::string_view>("title") && !title) {
      title = words_joined(joined_with_blank(texts_of(blocks)));
      continue;
    }
    for (const Block& b : blocks) {
      if (const auto* item = std::get_if<ListItem>(&b)) {
        // List items already carry their indent and marker.
        lines.push_back(item->text);
      } else {
        // Line breaks become slashes so that each block stays one bullet: "a", break, "b" gives "-
        // a / b".
        lines.push_back("- " + text::replace_all(std::visit([](const auto& v) { return v.text; }, b), "\n", " / "));
      }
    }
  }
}

// Builds one slide from a page: the shapes give the title and text, and the page's notes element
// gives the speaker notes.
Slide odp_page_slide(const XmlElement& page, OdfWalker& walker) {
  Slide slide;
  std::vector<std::string> lines;
  odp_slide_shapes(walker, page, slide.title, lines);
  // The first line is told by its address, not by `slide.text` being empty: a slide that opens
  // with a table starts with an empty line, and its line break would be lost.
  for (const std::string& l : lines) slide.text += (&l == &lines.front() ? "" : "\n") + l;
  if (const XmlElement* notes = page.child("notes")) {
    std::vector<Block> blocks;
    // Only frames of class "notes" are read, so other frames on the notes page don't get into the
    // speaker notes.
    for (const XmlNode& node : notes->children) {
      const XmlElement* frame = node.element();
      if (frame == nullptr || frame->name != "frame" ||
          frame->attr("class") != std::optional<std::string_view>("notes"))
        continue;
      if (const XmlElement* box = frame->child("text-box")) walker.walk_body(*box, blocks);
    }
    if (!blocks.empty()) slide.notes = joined_with_blank(texts_of(blocks));
  }
  return slide;
}

Result<Document> read_odt(const std::filesystem::path& path) {
  Result<OdfParts> parts = open_odf_parts(path);
  if (!parts) return fail(std::move(parts).error());
  const XmlElement* body = parts->content.child("body");
  const XmlElement* text = body_of(parts->content, "text");
  // Both a missing body and a body of another kind, such as a presentation, end here.
  if (body == nullptr || text == nullptr) return fail("The file is damaged: it has no text body.");
  OdfWalker walker = walker_for(parts->content);
  std::vector<Block> blocks;
  walker.walk_body(*text, blocks);
  const XmlElement* meta = parts->meta ? &*parts->meta : nullptr;
  // The table count must be read after the walk that raises it.
  Document doc = build_sections(std::move(blocks), walker.table_count);
  doc.title = odf_meta_field(meta, {"title"});
  // The document's first author is preferred; "creator" serves only when that field is missing or
  // blank.
  doc.author = odf_meta_field(meta, {"initial-creator", "creator"});
  return doc;
}

Result<std::vector<Slide>> read_odp(const std::filesystem::path& path) {
  Result<OdfParts> parts = open_odf_parts(path);
  if (!parts) return fail(std::move(parts).error());
  const XmlElement* presentation = body_of(parts->content, "presentation");
  if (presentation == nullptr) return fail("The file is damaged: it has no presentation body.");
  // One walker serves all slides, so list numbers go on from slide to slide and lists on different
  // slides don't share a key.
  OdfWalker walker = walker_for(parts->content);
  std::vector<Slide> slides;
  // Each page gives a slide, even one without text, so slide positions match the page order of the
  // file.
  for (const XmlNode& node : presentation->children)
    if (const XmlElement* page = node.element(); page != nullptr && page->name == "page")
      slides.push_back(odp_page_slide(*page, walker));
  return slides;
}

}  // namespace zqv::docs
