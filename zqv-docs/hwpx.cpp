// HWPX documents (OWPML): sections in spine order, outline styles as
// headings, paragraphs with their tables and text boxes.

#include <unordered_map>

#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// The highest row and column index a cell may take; larger addresses are pulled back to these.
constexpr std::size_t kMaxRow = 4096;
constexpr std::size_t kMaxColumn = 256;

// State shared by the whole walk. `outline` maps a style id to a heading level from 1 to 9 and
// must be filled before the first paragraph is walked. `table_count` also counts nested tables and
// those that render to nothing.
struct HwpxContext {
  std::unordered_map<std::string, std::uint8_t> outline;
  std::size_t table_count = 0;
};

std::string trimmed_text(const XmlElement& e) {
  std::string t;
  e.append_text(t);
  return std::string(text::trim(t));
}

// Keeps the order of plain text and the elements mixed into it. An element not listed here adds
// the text it contains, so marked-up words aren't lost.
void append_hwpx_text(const XmlElement& t, std::string& out) {
  for (const XmlNode& node : t.children) {
    if (const std::string* s = node.text()) {
      out += *s;
      continue;
    }
    // A node that isn't text is an element, so the pointer needs no check.
    const XmlElement& e = *node.element();
    if (e.name == "tab") {
      out += '\t';
    } else if (e.name == "lineBreak") {
      out += '\n';
    } else if (e.name == "hyphen") {
      out += '-';
    } else if (e.name == "nbSpace" || e.name == "fwSpace") {
      out += ' ';
    } else {
      e.append_text(out);
    }
  }
}

// The "t" texts of a paragraph's runs, in order.
std::string run_texts(const XmlElement& p) {
  std::string out;
  for (const XmlNode& rn : p.children)
    if (const XmlElement* run = rn.element(); run != nullptr && run->name == "run")
      for (const XmlNode& tn : run->children)
        if (const XmlElement* t = tn.element(); t != nullptr && t->name == "t") append_hwpx_text(*t, out);
  return out;
}

// None when the attribute is missing or isn't a whole number, which lets callers supply their own
// default.
std::optional<std::size_t> size_attr(const XmlElement& e, std::string_view name) {
  const std::optional<std::string_view> v = e.attr(name);
  return v ? whole_number(*v) : std::nullopt;
}

// Declared ahead because tables and paragraphs call each other: a cell holds paragraphs, and these
// may hold tables.
void walk_hwpx_paragraph(HwpxContext& context, const XmlElement& p, std::vector<Block>& out);

// Places each cell in a grid and renders the grid. The counters `r` and `c` follow the tr and tc
// elements and serve where a cell gives no address.
std::string read_hwpx_table(HwpxContext& context, const XmlElement& tbl) {
  ++context.table_count;
  CellGrid grid;
  std::size_t r = 0;
  for (const XmlNode& rn : tbl.children) {
    const XmlElement* tr = rn.element();
    if (tr == nullptr || tr->name != "tr") continue;
    std::size_t c = 0;
    for (const XmlNode& cn : tr->children) {
      const XmlElement* tc = cn.element();
      if (tc == nullptr || tc->name != "tc") continue;
      std::size_t row = r, column = c;
      // Each attribute overrides its counter separately: a row's first cell with colAddr 2 and no
      // rowAddr lands in column 2 of the current row.
      if (const XmlElement* addr = tc->child("cellAddr")) {
        column = size_attr(*addr, "colAddr").value_or(c);
        row = size_attr(*addr, "rowAddr").value_or(r);
      }
      std::string text;
      if (const XmlElement* sub = tc->child("subList")) {
        // The cell's paragraphs go into a list of their own, not the document's, so headings and
        // nested tables inside the cell become lines of its text.
        std::vector<Block> blocks;
        for (const XmlNode& pn : sub->children)
          if (const XmlElement* cp = pn.element(); cp != nullptr && cp->name == "p")
            walk_hwpx_paragraph(context, *cp, blocks);
        for (const Block& b : blocks) {
          // Comparing addresses singles out the first block, so line breaks go only between
          // blocks.
          if (&b != &blocks.front()) text += '\n';
          text += std::visit([](const auto& v) { return v.text; }, b);
        }
      }
      // Row 9000 is stored as row 4096, so a damaged address can't stretch the grid without bound.
      // Escaping comes last, on the joined text, so it covers line breaks and nested Markdown too.
      grid.set(std::min(row, kMaxRow), std::min(column, kMaxColumn), escape_markdown_cell(text));
      ++c;
    }
    ++r;
  }
  return render_table_markdown(grid.rows());
}

// Adds at most one heading or paragraph, followed by the tables found in its runs. Text after a
// table in the same paragraph therefore comes before that table in the output.
void walk_hwpx_paragraph(HwpxContext& context, const XmlElement& p, std::vector<Block>& out) {
  std::string text;
  std::vector<std::string> tables;
  for (const XmlNode& rn : p.children) {
    const XmlElement* run = rn.element();
    if (run == nullptr || run->name != "run") continue;
    for (const XmlNode& node : run->children) {
      const XmlElement* e = node.element();
      if (e == nullptr) continue;
      if (e->name == "t") {
        append_hwpx_text(*e, text);
      } else if (e->name == "tbl") {
        // Rendered now but held back until the paragraph's own text has been written.
        tables.push_back(read_hwpx_table(context, *e));
      } else if (const XmlElement* draw = e->child("drawText")) {
        // Each non-empty paragraph of a text box becomes a new line of the surrounding paragraph.
        // Only the text of its runs is taken, not tables or drawings inside the box.
        if (const XmlElement* sub = draw->child("subList"))
          for (const XmlNode& pn : sub->children)
            if (const XmlElement* bp = pn.element(); bp != nullptr && bp->name == "p") {
              const std::string line(text::trim(run_texts(*bp)));
              if (!line.empty()) text += "\n" + line;
            }
      }
    }
  }
  const std::string trimmed(text::trim(text));
  // A paragraph that holds nothing but tables adds no empty block.
  if (!trimmed.empty()) {
    const std::optional<std::string_view> style = p.attr("styleIDRef");
    // A missing style reference and an unknown one both end up at end(), which makes a plain
    // paragraph.
    auto level = style ? context.outline.find(std::string(*style)) : context.outline.end();
    if (level != context.outline.end()) {
      out.push_back(Heading{words_joined(trimmed), level->second});
    } else {
      out.push_back(Paragraph{trimmed});
    }
  }
  for (std::string& t : tables)
    if (!t.empty()) out.push_back(Table{std::move(t)});
}

// Heading level from a style name: "Outline 0" gives 1, "Outline 12" gives 9, and "Outline 300" or
// a name with another prefix gives none.
std::optional<std::uint8_t> outline_level(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"Outline ", "\xEA\xB0\x9C\xEC\x9A\x94 "};
  for (std::string_view prefix : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    std::optional<std::uint64_t> n = whole_number(text::trim(name.substr(prefix.size())));
    if (!n || *n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*n == 0 ? 1 : std::min<std::uint64_t>(*n, 9));
  }
  return std::nullopt;
}

}  // namespace

// First the manifest gives the metadata and the order of the sections, then header.xml the outline
// styles, and only then are the sections walked, because headings are recognized by those styles.
Result<Document> read_hwpx(const std::filesystem::path& path) {
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail(std::move(zip).error());
  std::optional<std::string> title, author;
  std::vector<std::string> sections;
  // Two layers: a failed Result ends the read, while an empty optional means no manifest, and the
  // sections are then looked for by name.
  Result<std::optional<XmlElement>> manifest_root = zip->read_xml("Contents/content.hpf");
  if (!manifest_root) return fail(std::move(manifest_root).error());
  if (*manifest_root) {
    const XmlElement& root = **manifest_root;
    if (const XmlElement* meta = root.child("metadata")) {
      if (const XmlElement* t = meta->child("title")) {
        std::string s = trimmed_text(*t);
        if (!s.empty()) title = std::move(s);
      }
      for (const XmlNode& node : meta->children)
        if (const XmlElement* m = node.element();
            m != nullptr && m->name == "meta" && m->attr("name") == std::optional<std::string_view>("creator")) {
          std::string s = trimmed_text(*m);
          if (!s.empty()) author = std::move(s);
          // Only the first creator entry counts, even when it is blank.
          break;
        }
    }
    // The spine names its parts by id, so the manifest's ids are collected first. For a repeated
    // id the last href wins.
    std::unordered_map<std::string, std::string> items;
    if (const XmlElement* manifest = root.child("manifest"))
      for (const XmlNode& node : manifest->children) {
        const XmlElement* item = node.element();
        if (item == nullptr || item->name != "item") continue;
        const std::optional<std::string_view> id = item->attr("id"), href = item->attr("href");
        if (id && href) items.insert_or_assign(std::string(*id), std::string(*href));
      }
    if (const XmlElement* spine = root.child("spine"))
      for (const XmlNode& node : spine->children) {
        const XmlElement* ref = node.element();
        if (ref == nullptr || ref->name != "itemref") continue;
        const std::optional<std::string_view> idref = ref->attr("idref");
        auto it = idref ? items.find(std::string(*idref)) : items.end();
        // The spine may also list parts that aren't body text, so only hrefs containing "section"
        // are kept. A reference to an unknown id is skipped.
        if (it == items.end() || it->second.find("section") == std::string::npos) continue;
        std::string_view href = it->second;
        // Package names are looked up from the root: "section0.xml" and "/section0.xml" both
        // become "Contents/section0.xml".
        if (href.starts_with("Contents/")) {
          sections.emplace_back(href);
        } else {
          while (href.starts_with('/')) href.remove_prefix(1);
          sections.push_back("Contents/" + std::string(href));
        }
      }
  }
  // With no usable spine, section0.xml, section1.xml and so on are taken up to the first number
  // that is missing.
  if (sections.empty())
    for (std::size_t n = 0;; ++n) {
      std::string name = "Contents/section" + std::to_string(n) + ".xml";
      if (!zip->has(name)) break;
      sections.push_back(std::move(name));
    }
  HwpxContext context;
  Result<std::optional<XmlElement>> header = zip->read_xml("Contents/header.xml");
  if (!header) return fail(std::move(header).error());
  if (*header)
    if (const XmlElement* styles = (*header)->find("styles"))
      for (const XmlNode& node : styles->children) {
        const XmlElement* style = node.element();
        if (style == nullptr || style->name != "style") continue;
        // The English name is tried first; the local name decides only when the English one gives
        // no level.
        std::optional<std::uint8_t> level;
        for (std::string_view attr : {"engName", "name"})
          if (std::optional<std::string_view> v = style->attr(attr); v && !level) level = outline_level(*v);
        const std::optional<std::string_view> id = style->attr("id");
        // Styles that aren't outline styles stay out of the map, so a failed lookup later means
        // ordinary text.
        if (level && id) context.outline.insert_or_assign(std::string(*id), *level);
      }
  std::vector<Block> blocks;
  for (const std::string& name : sections) {
    Result<std::optional<XmlElement>> section = zip->read_xml(name);
    if (!section) return fail(std::move(section).error());
    // A listed section that the package doesn't hold is passed over, and the rest is still read.
    if (!*section) continue;
    for (const XmlNode& node : (*section)->children)
      if (const XmlElement* p = node.element(); p != nullptr && p->name == "p")
        walk_hwpx_paragraph(context, *p, blocks);
  }
  // The table count is final only now, after every section has been walked.
  Document doc = build_sections(std::move(blocks), context.table_count);
  doc.title = std::move(title);
  doc.author = std::move(author);
  return doc;
}

}  // namespace zqv::docs
