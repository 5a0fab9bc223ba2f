/*
 * Turns a flat run of blocks, or ready-made chapters, into a Document of Markdown sections with an
 * outline of headings, and writes the short description of such a Document. SectionText joins
 * rendered blocks into one section's text and remembers the last block's key to choose the
 * spacing. Outline entries carry the index of the section they fall in and are stored in section
 * order; describe_document relies on that order to walk sections and outline together in one pass.
 */
#include "zqv-docs/detail/sections.hpp"

#include <algorithm>

#include "zqv-core/text/numbers.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::docs {
namespace {

constexpr std::size_t kCallTokens = 3500;
constexpr std::size_t kOutlineLines = 120;

struct Rendered {
  std::string text;
  std::optional<std::string> key;
};

// Consumes the block, so anything still needed from it, such as a heading's text for the outline,
// must be copied first.
Rendered render(Block block) {
  return std::visit(
      [](auto&& b) -> Rendered {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Heading>) {
          // Markdown has six heading levels: 0 is raised to 1 and 9 is lowered to 6.
          const std::size_t hashes = std::clamp<std::size_t>(b.level, 1, 6);
          return {std::string(hashes, '#') + " " + b.text, std::nullopt};
        } else if constexpr (std::is_same_v<T, ListItem>) {
          return {std::move(b.text), std::move(b.key)};
        } else {
          return {std::move(b.text), std::nullopt};
        }
      },
      std::move(block));
}

const Heading* as_heading(const Block& b) { return std::get_if<Heading>(&b); }

}  // namespace

void SectionText::push(Block block) {
  Rendered r = render(std::move(block));
  // Neighbours with equal keys stay on adjacent lines; a differing key, or none on either side,
  // puts a blank line between them.
  if (!text_.empty()) text_ += (r.key && last_key_ && *r.key == *last_key_) ? "\n" : "\n\n";
  text_ += r.text;
  last_key_ = std::move(r.key);
}

Document build_sections(std::vector<Block> blocks, std::size_t tables) {
  std::optional<std::uint8_t> top;
  // The lowest level in use starts the sections. With levels 2, 3, 2 the document splits at both
  // 2s and the 3 stays inside the first.
  for (const Block& b : blocks)
    if (const Heading* h = as_heading(b)) top = top ? std::min(*top, h->level) : h->level;
  Document doc;
  doc.tables = tables;
  SectionText current;
  std::optional<std::string> title;
  for (Block& b : blocks) {
    if (const Heading* h = as_heading(b)) {
      if (h->level == *top) {
        // Text before the first top heading becomes an untitled section; without such text no
        // empty section is made.
        if (!current.text().empty() || title) {
          doc.sections.push_back({current.take(), std::move(title)});
          current = SectionText();
        }
        title = h->text;
      }
      // Runs after the finished section is stored, so the size is already the index of the section
      // this heading opens or sits in. It must also come before push(), which moves the block h
      // points into.
      doc.outline.push_back({doc.sections.size(), h->level, h->text});
    }
    current.push(std::move(b));
  }
  // The last section is still open here. Input without blocks gets one empty section, so the
  // result has at least one.
  if (!current.text().empty() || title || doc.sections.empty())
    doc.sections.push_back({current.take(), std::move(title)});
  return doc;
}

Document build_chapters(std::vector<Chapter> chapters, std::size_t tables) {
  Document doc;
  doc.unit = "chapter";
  doc.tables = tables;
  for (Chapter& chapter : chapters) {
    // Copies the title before it is moved into the section below. Only titled chapters enter the
    // outline, but each chapter makes a section, even an empty one.
    if (chapter.title) doc.outline.push_back({doc.sections.size(), 1, *chapter.title});
    SectionText text;
    for (Block& b : chapter.blocks) text.push(std::move(b));
    doc.sections.push_back({text.take(), std::move(chapter.title)});
  }
  return doc;
}

std::vector<Block> split_paragraphs(std::string_view text) {
  std::vector<Block> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\n\n", start);
    // Of three newlines in a row the third starts the next piece, where trim removes it.
    std::string_view piece = text::trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (!piece.empty()) out.emplace_back(Paragraph{std::string(piece)});
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::string calls_phrase(std::size_t tokens) {
  // Rounds up: 3500 tokens are one call, 3501 are two.
  const std::size_t calls = (tokens + kCallTokens - 1) / kCallTokens;
  return calls <= 1 ? "one call" : "about " + std::to_string(calls) + " calls";
}

std::string describe_document(const Document& doc) {
  std::vector<std::string> lines = doc.notes;
  if (doc.title) lines.push_back("Title: " + *doc.title);
  if (doc.author) lines.push_back("Author: " + *doc.author);
  std::size_t tokens = 0;
  for (const Section& s : doc.sections) tokens += estimate_tokens(s.text);
  const auto joined = [&lines] {
    std::string out;
    for (const std::string& l : lines) {
      if (!out.empty()) out += '\n';
      out += l;
    }
    return out;
  };
  if (tokens == 0) {
    lines.emplace_back(
        "Its body has no text. It may be pictures, or its words may be only in headers, footers or master pages, "
        "which aren't read.");
    return joined();
  }
  std::string tables;
  if (doc.tables == 1) tables = ", one table";
  if (doc.tables > 1) tables = ", " + std::to_string(doc.tables) + " tables";
  lines.push_back("About " + text::group_thousands(tokens) + " tokens of text" + tables + ": " + calls_phrase(tokens) +
                  " with read_document.");
  if (doc.sections.size() < 2) return joined();
  const std::string unit(doc.unit);
  lines.push_back(std::to_string(doc.sections.size()) + " " + unit +
                  "s (read_document's pages picks them, e.g. \"3\" for " + unit + " 3):");
  std::uint8_t base = 1;
  if (!doc.outline.empty()) {
    base = doc.outline.front().level;
    // Levels are shown relative to the lowest one, so an outline that starts at level 2 isn't
    // indented as a whole.
    for (const OutlineEntry& e : doc.outline) base = std::min(base, e.level);
  }
  const std::string placeholder = unit == "chapter" ? "(untitled)" : "(before the first heading)";
  std::vector<std::string> outline;
  std::size_t at = 0;
  for (std::size_t i = 0; i < doc.sections.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    bool numbered = false;
    if (!doc.sections[i].title) {
      outline.push_back(n + ". " + placeholder);
      numbered = true;
    }
    for (; at < doc.outline.size() && doc.outline[at].section == i; ++at) {
      const OutlineEntry& e = doc.outline[at];
      // The first base-level heading carries the section's number. Others become bullets, two
      // spaces deeper per level: with base 2, a level 4 heading gets four spaces.
      if (e.level == base && !numbered) {
        outline.push_back(n + ". " + e.title);
        numbered = true;
      } else {
        const std::size_t indent = e.level > base ? 2u * (e.level - base) : 0u;
        outline.push_back(std::string(indent, ' ') + "- " + e.title);
      }
    }
  }
  for (std::size_t i = 0; i < outline.size() && i < kOutlineLines; ++i) lines.push_back(std::move(outline[i]));
  if (outline.size() > kOutlineLines)
    lines.push_back("… and " + std::to_string(outline.size() - kOutlineLines) + " more headings.");
  return joined();
}

}  // namespace zqv::docs
