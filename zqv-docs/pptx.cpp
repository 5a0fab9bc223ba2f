// PPTX presentations: each slide's shapes, pictures (their descriptions),
// tables and groups in shape-tree order, its title, and its notes.

#include <algorithm>

#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// One non-blank paragraph. Its level is 0 to 8, and its text is trimmed but can hold newlines from
// line breaks.
struct Para {
  std::size_t level = 0;
  std::string text;
};

// Follows child names downwards and gives null at the first one missing, so callers test once
// instead of at each level.
const XmlElement* path(const XmlElement* e, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (e == nullptr) return nullptr;
    e = e->child(name);
  }
  return e;
}

// Reads the outline level as digits with an optional plus sign. A missing or malformed value, "-1"
// included, gives 0, and anything above 8 gives 8.
std::size_t level_of(const XmlElement& p) {
  const XmlElement* props = p.child("pPr");
  std::optional<std::string_view> lvl = props ? props->attr("lvl") : std::nullopt;
  if (!lvl) return 0;
  std::string_view v = *lvl;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  std::size_t n = 0;
  for (char c : v) {
    n = n * 10 + static_cast<std::size_t>(c - '0');
    // Returning inside the loop keeps a long run of digits from overflowing: "12" goes 1, then 12,
    // and returns 8.
    if (n > 8) return 8;
  }
  return n;
}

// Accepts null and gives no paragraphs, so callers can pass the result of child() directly. Text
// comes from runs and fields, a break adds a newline, and blank paragraphs are dropped.
std::vector<Para> paragraphs(const XmlElement* body) {
  std::vector<Para> out;
  if (body == nullptr) return out;
  for (const XmlNode& node : body->children) {
    const XmlElement* p = node.element();
    if (p == nullptr || p->name != "p") continue;
    std::string text;
    for (const XmlNode& c : p->children) {
      const XmlElement* part = c.element();
      if (part == nullptr) continue;
      if (part->name == "r" || part->name == "fld") {
        if (const XmlElement* t = part->child("t")) t->append_text(text);
      } else if (part->name == "br") {
        text += '\n';
      }
    }
    std::string_view trimmed = text::trim(text);
    if (!trimmed.empty()) out.push_back({level_of(*p), std::string(trimmed)});
  }
  return out;
}

// Nullopt means the shape isn't a placeholder. A placeholder with no type attribute counts as
// "body", so callers can tell the two apart.
std::optional<std::string> placeholder_type(const XmlElement& sp) {
  const XmlElement* ph = path(&sp, {"nvSpPr", "nvPr", "ph"});
  if (ph == nullptr) return std::nullopt;
  return std::string(ph->attr("type").value_or("body"));
}

// Collects one slide's title and text blocks. Make a new one for each slide, since walk adds to
// what is already there and a title once set isn't replaced.
struct SlideWalk {
  std::optional<std::string> title;
  std::vector<std::string> blocks;

  void walk(const XmlElement& tree) {
    for (const XmlNode& node : tree.children) {
      const XmlElement* e = node.element();
      if (e == nullptr) continue;
      if (e->name == "sp") {
        shape(*e);
      } else if (e->name == "pic") {
        const XmlElement* nv = path(e, {"nvPicPr", "cNvPr"});
        const std::string descr = words_joined(nv ? nv->attr("descr").value_or("") : "");
        // A picture without a description leaves no trace in the text.
        if (!descr.empty()) blocks.push_back("[picture: " + descr + "]");
      } else if (e->name == "grpSp") {
        // Walking the group in place puts its shapes' text where the group stands among its
        // neighbours.
        walk(*e);
      } else if (e->name == "graphicFrame") {
        if (const XmlElement* tbl = e->find("tbl")) table(*tbl);
      } else if (e->name == "AlternateContent") {
        // The alternatives hold versions of the same content, so only Choice is walked; taking
        // Fallback too could repeat the text.
        if (const XmlElement* choice = e->child("Choice")) walk(*choice);
      }
    }
  }

  void shape(const XmlElement& sp) {
    const std::optional<std::string> type = placeholder_type(sp);
    // Date, footer, header and slide number placeholders aren't slide content, so they are left
    // out before their text is read.
    if (type && (*type == "dt" || *type == "ftr" || *type == "hdr" || *type == "sldNum")) return;
    const XmlElement* body = sp.child("txBody");
    if (body == nullptr) return;
    const std::vector<Para> paras = paragraphs(body);
    // A title shape goes to the title and not to the blocks. If its text is blank, title stays
    // unset and a later title shape can still fill it; once it is set, another title shape is
    // listed as bullets.
    if (type && (*type == "title" || *type == "ctrTitle") && !title) {
      std::string joined;
      for (const Para& p : paras) joined += (joined.empty() ? "" : " ") + p.text;
      const std::string collapsed = words_joined(joined);
      if (!collapsed.empty()) title = collapsed;
      return;
    }
    for (const Para& p : paras) {
      // Two spaces per level: level 2 gives four spaces before the dash. Line breaks become " / "
      // so that each paragraph stays on one line of the list.
      blocks.push_back(std::string(2 * p.level, ' ') + "- " + text::replace_all(p.text, "\n", " / "));
    }
  }

  void table(const XmlElement& tbl) {
    TableRows rows;
    for (const XmlNode& r : tbl.children) {
      const XmlElement* tr = r.element();
      if (tr == nullptr || tr->name != "tr") continue;
      std::vector<std::string> row;
      for (const XmlNode& c : tr->children) {
        const XmlElement* tc = c.element();
        if (tc == nullptr || tc->name != "tc") continue;
        std::string cell;
        // A cell's paragraphs are joined with newlines before escaping, so escape_markdown_cell
        // sees the whole cell at once.
        for (const Para& p : paragraphs(tc->child("txBody"))) cell += (cell.empty() ? "" : "\n") + p.text;
        row.push_back(escape_markdown_cell(cell));
      }
      rows.push_back(std::move(row));
    }
    std::string rendered = render_table_markdown(rows);
    if (rendered.empty()) return;
    // The empty blocks become blank lines when read_pptx joins the blocks, which sets the Markdown
    // table apart from the bullets around it.
    blocks.emplace_back();
    blocks.push_back(std::move(rendered));
    blocks.emplace_back();
  }
};

// Takes text from shapes directly in the tree whose placeholder type is written out as "body".
// Unlike placeholder_type, it doesn't count a missing type as body. Paragraphs are joined with
// spaces, and nullopt means there was no text.
std::optional<std::string> notes_of(const XmlElement& root) {
  const XmlElement* tree = path(&root, {"cSld", "spTree"});
  if (tree == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const XmlNode& node : tree->children) {
    const XmlElement* sp = node.element();
    if (sp == nullptr || sp->name != "sp") continue;
    const XmlElement* ph = path(sp, {"nvSpPr", "nvPr", "ph"});
    if (ph == nullptr || ph->attr("type") != std::optional<std::string_view>("body")) continue;
    for (const Para& p : paragraphs(sp->child("txBody"))) texts.push_back(p.text);
  }
  if (texts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace

// Slide order comes from the presentation's id list, with each id resolved to a part through the
// relationships, and not from part names. A presentation without that list gives an empty result,
// not an error.
Result<std::vector<Slide>> read_pptx(const std::filesystem::path& file) {
  Result<ZipPackage> zip = ZipPackage::open(file);
  if (!zip) return fail(std::move(zip).error());
  Result<std::string> main = main_part(*zip, "ppt/presentation.xml");
  if (!main) return fail(std::move(main).error());
  const std::string& presentation = *main;
  Result<std::optional<XmlElement>> root = zip->read_xml(presentation);
  if (!root) return fail(std::move(root).error());
  if (!*root) return fail("The presentation has no slide list.");
  Result<std::vector<Relationship>> rels = zip->relationships(presentation);
  if (!rels) return fail(std::move(rels).error());
  std::vector<std::string> parts;
  if (const XmlElement* list = (*root)->child("sldIdLst"))
    for (const XmlNode& node : list->children) {
      const XmlElement* id = node.element();
      if (id == nullptr || id->name != "sldId") continue;
      // Attributes are looked up with their prefix, while element names are matched without one.
      const std::optional<std::string_view> rid = id->attr("r:id");
      if (!rid) continue;
      for (const Relationship& r : *rels)
        if (r.id == *rid) {
          // An id that matches no relationship adds no part, so that slide is left out.
          parts.push_back(r.target);
          break;
        }
    }
  std::vector<Slide> slides;
  for (const std::string& part : parts) {
    Result<std::optional<XmlElement>> slide_root = zip->read_xml(part);
    if (!slide_root) return fail(std::move(slide_root).error());
    // A slide part that is absent is skipped, but one that can't be read fails the whole
    // presentation.
    if (!*slide_root) continue;
    Slide slide;
    // Only show="0" hides a slide; without the attribute it is visible.
    slide.hidden = (*slide_root)->attr("show") == std::optional<std::string_view>("0");
    SlideWalk walk;
    if (const XmlElement* tree = path(&**slide_root, {"cSld", "spTree"})) walk.walk(*tree);
    // Compares addresses instead of testing for empty text because the first block can itself be
    // empty. A slide that opens with a table starts with such a block, and its newline would
    // otherwise be lost.
    for (const std::string& b : walk.blocks) slide.text += (&b == &walk.blocks.front() ? "" : "\n") + b;
    slide.title = std::move(walk.title);
    Result<std::vector<Relationship>> slide_rels = zip->relationships(part);
    if (!slide_rels) return fail(std::move(slide_rels).error());
    for (const Relationship& r : *slide_rels)
      if (r.kind == "notesSlide") {
        Result<std::optional<XmlElement>> notes = zip->read_xml(r.target);
        if (!notes) return fail(std::move(notes).error());
        if (*notes) slide.notes = notes_of(**notes);
        // One notes page per slide: the first notes relationship is used, even if its part is
        // absent.
        break;
      }
    slides.push_back(std::move(slide));
  }
  return slides;
}

}  // namespace zqv::docs
