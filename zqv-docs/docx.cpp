// DOCX documents: the main part found through the package relationships, its
// styles and numbering, and the body as headings, list lines (labelled the
// way Word numbers them), paragraphs and tables.

#include "zqv-docs/detail/docx.hpp"

#include <algorithm>
#include <limits>

#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// Digits after an optional "+" that fit in T; none otherwise.
template <typename T>
std::optional<T> attr_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // Parsed at 64 bits first so that a number too big for T gives none and is not cut down: "300"
  // as an 8-bit value is none, not 44.
  std::optional<std::uint64_t> n = whole_number(*text);
  if (!n || *n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*n);
}

// A null element gives none, so lookups such as numPr and then numId can be chained without a
// check between them.
std::optional<std::string_view> child_val(const XmlElement* e, std::string_view name) {
  const XmlElement* c = e ? e->child(name) : nullptr;
  return c ? c->attr("val") : std::nullopt;
}

// Bounds the walk, so that styles based on each other in a circle still end it.
constexpr std::size_t kStyleChain = 16;

// The style with `id` and its based-on ancestors, at most 16.
template <typename F>
void walk_chain(const DocxStyles& styles, std::optional<std::string_view> id, F&& visit) {
  // `visit` returns true to stop at a style, false to go on to the one it is based on. An id that
  // no style has ends the walk quietly.
  if (!id) return;
  std::string next(*id);
  for (std::size_t i = 0; i < kStyleChain; ++i) {
    auto it = styles.find(next);
    if (it == styles.end()) return;
    if (visit(it->second)) return;
    if (!it->second.based_on) return;
    next = *it->second.based_on;
  }
}

// The nearest style that says anything about its level decides, and its ancestors are then not
// asked. Within one style the outline level comes before the name.
std::optional<std::uint8_t> style_heading_level(const DocxStyles& styles, std::optional<std::string_view> id) {
  std::optional<std::uint8_t> level;
  walk_chain(styles, id, [&](const DocxStyle& s) {
    if (s.outline_level) {
      // Outline levels count from 0, so 0 becomes heading level 1. A value of 9 or more means body
      // text: the walk stops with no level, and a heading further up the chain is not inherited.
      if (*s.outline_level < 9) level = static_cast<std::uint8_t>(*s.outline_level + 1);
      return true;
    }
    if (s.name.starts_with("heading ")) {
      // The name was lower-cased by read_styles. "heading 2" gives 2; "heading 12" stops the walk
      // without a level; "heading x" has no number, so the search goes on to the base style.
      if (std::optional<std::uint8_t> n = attr_number<std::uint8_t>(text::trim(std::string_view(s.name).substr(8)))) {
        if (*n >= 1 && *n <= 9) level = *n;
        return true;
      }
    }
    if (s.name == "title") {
      level = 1;
      return true;
    }
    return false;
  });
  return level;
}

// Appends the visible text of an element by walking its children. Text counts just inside "t";
// elements not named here, such as runs and links, are walked through, so their text is found at
// whatever depth it sits.
void run_text(const XmlElement& element, std::string& out) {
  for (const XmlNode& node : element.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    const std::string& n = e->name;
    if (n == "t") {
      e->append_text(out);
    } else if (n == "br" || n == "cr") {
      out += '\n';
    } else if (n == "tab" || n == "ptab") {
      out += '\t';
    } else if (n == "noBreakHyphen") {
      out += '-';
    } else if (n == "p") {
      // A paragraph inside a paragraph, as in a text box, gets lines of its own so its words don't
      // run into the surrounding text.
      if (!out.empty() && out.back() != '\n') out += '\n';
      run_text(*e, out);
      // Properties, deleted or moved-away text and field codes are not part of what a reader sees.
      // Fallback repeats the content of its sibling Choice for older programs, so walking both
      // would give the text twice.
      out += '\n';
    } else if (n == "pPr" || n == "rPr" || n == "del" || n == "delText" || n == "moveFrom" || n == "instrText" ||
               n == "delInstrText" || n == "fldData" || n == "Fallback") {
      continue;
    } else {
      run_text(*e, out);
    }
  }
}

std::optional<Block> read_paragraph(DocxContext& context, const XmlElement& p) {
  std::string buffer;
  run_text(p, buffer);
  const std::string text(text::trim(buffer));
  if (text.empty()) return std::nullopt;
  const XmlElement* props = p.child("pPr");
  // Without properties there is no style, outline level or list to look up.
  if (props == nullptr || props->children.empty()) return Paragraph{text};
  const std::optional<std::string_view> style = child_val(props, "pStyle");

  std::optional<std::uint8_t> level;
  // A readable outline level on the paragraph itself overrides the style. With 9 or more `level`
  // stays empty and the style isn't asked, so a paragraph can opt out of its style's heading.
  if (const XmlElement* outline = props->child("outlineLvl");
      outline != nullptr && attr_number<std::uint8_t>(outline->attr("val"))) {
    const std::uint8_t v = *attr_number<std::uint8_t>(outline->attr("val"));
    if (v < 9) level = static_cast<std::uint8_t>(v + 1);
  } else {
    level = style_heading_level(context.styles, style);
  }

  const XmlElement* num_pr = props->child("numPr");
  std::optional<std::string> list_id;
  // The paragraph's own list id wins over the style chain's, "0" included: that is how a paragraph
  // leaves the list its style puts it in, since list_label gives no label for "0".
  if (std::optional<std::string_view> id = child_val(num_pr, "numId")) {
    list_id = std::string(*id);
  } else {
    walk_chain(context.styles, style, [&](const DocxStyle& s) {
      if (s.num_id) list_id = s.num_id;
      return s.num_id.has_value();
    });
  }
  // The list level is looked up separately from the id, so a paragraph may name its list itself
  // and still take the level from its style.
  std::optional<std::size_t> ilvl = attr_number<std::size_t>(child_val(num_pr, "ilvl"));
  if (!ilvl) {
    walk_chain(context.styles, style, [&](const DocxStyle& s) {
      if (s.ilvl) ilvl = s.ilvl;
      return s.ilvl.has_value();
    });
  }
  const std::size_t list_level = ilvl.value_or(0);
  // list_label moves the list's counter on, so it must run once per paragraph. It runs before the
  // heading check because numbered headings take their numbers from the same counters.
  const std::optional<std::string> label = list_id ? list_label(context.numbering, *list_id, list_level) : std::nullopt;

  // A heading is brought to one line; list items and paragraphs below keep their line breaks.
  if (level) return Heading{label ? *label + " " + words_joined(text) : words_joined(text), *level};
  if (label) {
    std::string indent;
    // Two spaces a level, at most 16: an item at list level 2 labelled "a." becomes "    a. text".
    for (std::size_t i = 0; i < std::min<std::size_t>(list_level, 8); ++i) indent += "  ";
    return ListItem{indent + *label + " " + text, *list_id};
  }
  return Paragraph{text};
}

// Finds children of one name, looking through content controls and custom XML wrappers but into
// nothing else. Rows of a table nested in a cell are therefore not taken for rows of the outer
// table.
void collect_named(const XmlElement& e, std::string_view name, std::vector<const XmlElement*>& out) {
  for (const XmlNode& node : e.children) {
    const XmlElement* c = node.element();
    if (c == nullptr) continue;
    if (c->name == name) {
      out.push_back(c);
    } else if (c->name == "sdt") {
      if (const XmlElement* content = c->child("sdtContent")) collect_named(*content, name, out);
    } else if (c->name == "customXml") {
      collect_named(*c, name, out);
    }
  }
}

std::vector<const XmlElement*> child_elements_named(const XmlElement& e, std::string_view name) {
  std::vector<const XmlElement*> out;
  collect_named(e, name, out);
  return out;
}

// The text of a cell, one line per paragraph, with blank parts left out. A nested table can't be
// shown inside a Markdown cell, so each of its rows is flattened to a line: cells "A", "" and "B"
// give "A / B".
std::string docx_cell_text(const XmlElement& cell) {
  std::vector<std::string> parts;
  for (const XmlNode& node : cell.children) {
    const XmlElement* c = node.element();
    if (c == nullptr) continue;
    if (c->name == "p") {
      std::string buffer;
      run_text(*c, buffer);
      parts.emplace_back(text::trim(buffer));
    } else if (c->name == "tbl") {
      for (const XmlElement* row : child_elements_named(*c, "tr")) {
        std::string line;
        for (const XmlElement* tc : child_elements_named(*row, "tc")) {
          // Joined into single-spaced words, because a line break inside the inner cell would
          // split the row's line.
          std::string t = words_joined(docx_cell_text(*tc));
          if (t.empty()) continue;
          if (!line.empty()) line += " / ";
          line += t;
        }
        parts.push_back(std::move(line));
      }
    } else if (c->name == "sdt") {
      if (const XmlElement* content = c->child("sdtContent")) parts.push_back(docx_cell_text(*content));
    }
  }
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

// Limits the empty cells that a single span or gridBefore value can add, whatever number the file
// states.
constexpr std::size_t kMaxSpan = 64;

std::string read_table(const XmlElement& table) {
  TableRows rows;
  for (const XmlElement* tr : child_elements_named(table, "tr")) {
    std::vector<std::string> row;
    const XmlElement* tr_pr = tr->child("trPr");
    // Grid columns skipped before the first cell become empty cells, so the cells after them stay
    // under their own columns.
    const std::size_t before = std::min(attr_number<std::size_t>(child_val(tr_pr, "gridBefore")).value_or(0), kMaxSpan);
    row.resize(before);
    for (const XmlElement* tc : child_elements_named(*tr, "tc")) {
      const XmlElement* tc_pr = tc->child("tcPr");
      std::size_t span = attr_number<std::size_t>(child_val(tc_pr, "gridSpan")).value_or(1);
      // The lower bound of 1 turns a stated span of 0 into an ordinary cell and keeps span - 1
      // below from wrapping around.
      span = std::clamp<std::size_t>(span, 1, kMaxSpan);
      const XmlElement* merge = tc_pr ? tc_pr->child("vMerge") : nullptr;
      // A vMerge without a value continues the cell above, just as "continue" does; only "restart"
      // begins a merged cell. Continued cells are left empty, so the text stands once, in the top
      // row.
      const bool continues = merge != nullptr && merge->attr("val") != std::optional<std::string_view>("restart");
      row.push_back(continues ? std::string() : escape_markdown_cell(docx_cell_text(*tc)));
      // A cell spanning 3 columns gives its text and two empty cells, which keeps the columns of
      // later rows lined up.
      row.resize(row.size() + span - 1);
    }
    rows.push_back(std::move(row));
  }
  return render_table_markdown(rows);
}

// The number in Roman numerals, upper case.
std::string roman(std::uint32_t v) {
  // Taken greedily from the largest value down, so the order matters, and pairs such as 900 and 4
  // give the subtractive forms: 1994 becomes MCMXCIV. Zero gives an empty string.
  static constexpr std::pair<std::uint32_t, std::string_view> kPairs[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [value, letters] : kPairs)
    while (v >= value) {
      out += letters;
      v -= value;
    }
  return out;
}

std::string from_table(const char32_t* table, std::size_t size, std::uint32_t v) {
  std::string out;
  // Numbers past the table's end start over: with 14 entries, 15 gives the first one again. Zero
  // counts as 1.
  text::append_utf8(out, table[(std::max<std::uint32_t>(v, 1) - 1) % size]);
  return out;
}

// Indexed by the digit itself, so the order from 0 to 9 must stay.
constexpr char32_t kCjkDigits[] = {0x3007, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
constexpr char32_t kCjkTen = 0x5341;
constexpr char32_t kGanada[] = {0xAC00, 0xB098, 0xB2E4, 0xB77C, 0xB9C8, 0xBC14, 0xC0AC,
                                0xC544, 0xC790, 0xCC28, 0xCE74, 0xD0C0, 0xD30C, 0xD558};
constexpr char32_t kChosung[] = {0x3131, 0x3134, 0x3137, 0x3139, 0x3141, 0x3142, 0x3145,
                                 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr char32_t kStems[] = {0x7532, 0x4E59, 0x4E19, 0x4E01, 0x620A, 0x5DF1, 0x5E9A, 0x8F9B, 0x58EC, 0x7678};

// Works for 0 to 99; a larger number would index past the digit table, so the caller checks first.
// The tens digit is left out when it is 1: 10 is the ten sign alone, 12 is ten-two and 25 is
// two-ten-five.
std::string cjk_counting(std::uint32_t v) {
  std::string out;
  const std::uint32_t tens = v / 10;
  const std::uint32_t units = v % 10;
  if (tens == 0) {
    text::append_utf8(out, kCjkDigits[units]);
    return out;
  }
  if (tens > 1) text::append_utf8(out, kCjkDigits[tens]);
  text::append_utf8(out, kCjkTen);
  if (units != 0) text::append_utf8(out, kCjkDigits[units]);
  return out;
}

}  // namespace

DocxStyles read_styles(const XmlElement& root) {
  DocxStyles styles;
  for (const XmlNode& node : root.children) {
    const XmlElement* e = node.element();
    if (e == nullptr || e->name != "style") continue;
    const std::optional<std::string_view> id = e->attr("styleId");
    if (!id) continue;
    DocxStyle style;
    // Lower case because style_heading_level compares with "heading " and "title" in lower case.
    if (std::optional<std::string_view> name = child_val(e, "name")) style.name = text::to_lower(*name);
    if (std::optional<std::string_view> base = child_val(e, "basedOn")) style.based_on = std::string(*base);
    if (const XmlElement* props = e->child("pPr")) {
      // A missing or unreadable level stays none, which lets the base style decide.
      style.outline_level = attr_number<std::uint8_t>(child_val(props, "outlineLvl"));
      if (const XmlElement* num_pr = props->child("numPr")) {
        if (std::optional<std::string_view> num = child_val(num_pr, "numId")) style.num_id = std::string(*num);
        style.ilvl = attr_number<std::size_t>(child_val(num_pr, "ilvl"));
      }
    }
    // Of two styles with the same id, the later one is kept.
    styles.insert_or_assign(std::string(*id), std::move(style));
  }
  return styles;
}

// Gathers the level definitions by abstract id and, separately, which abstract id each list id
// uses. The two are joined in list_label, so their order in the part doesn't matter.
DocxNumbering read_numbering(const XmlElement& root) {
  DocxNumbering numbering;
  for (const XmlNode& node : root.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    if (e->name == "abstractNum") {
      const std::optional<std::string_view> id = e->attr("abstractNumId");
      if (!id) continue;
      std::array<std::optional<NumberingLevel>, 9> slots;
      for (const XmlNode& child : e->children) {
        const XmlElement* lvl = child.element();
        if (lvl == nullptr || lvl->name != "lvl") continue;
        const std::optional<std::size_t> index = attr_number<std::size_t>(lvl->attr("ilvl"));
        // There are nine slots, 0 to 8; a level outside them is dropped, as it would index past
        // the array.
        if (!index || *index > 8) continue;
        NumberingLevel level;
        if (std::optional<std::string_view> fmt = child_val(lvl, "numFmt")) level.num_fmt = std::string(*fmt);
        if (std::optional<std::string_view> t = child_val(lvl, "lvlText")) level.lvl_text = std::string(*t);
        level.start = attr_number<std::uint32_t>(child_val(lvl, "start")).value_or(1);
        slots[*index] = std::move(level);
      }
      numbering.abstracts.insert_or_assign(std::string(*id), std::move(slots));
    } else if (e->name == "num") {
      const std::optional<std::string_view> id = e->attr("numId");
      const std::optional<std::string_view> abstract = child_val(e, "abstractNumId");
      if (id && abstract) numbering.nums.insert_or_assign(std::string(*id), std::string(*abstract));
    }
  }
  return numbering;
}

// A null root, a missing element and a blank text all give none, so the caller needn't tell them
// apart.
std::optional<std::string> core_property(const XmlElement* root, std::string_view name) {
  if (root == nullptr) return std::nullopt;
  const XmlElement* e = root->child(name);
  if (e == nullptr) return std::nullopt;
  std::string text;
  e->append_text(text);
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Past z the letter is repeated, not carried as in spreadsheet columns: 26 is "z", 27 "aa", 28
// "bb" and 53 "aaa". Zero is treated as 1.
std::string letter_label(std::uint32_t value) {
  const std::uint32_t k = std::max<std::uint32_t>(value, 1) - 1;
  return std::string(k / 26 + 1, static_cast<char>('a' + k % 26));
}

// A format not handled here, or a number outside a format's range, falls through to plain decimal.
// The limits also bound the length: 260 is ten letters, and Roman numerals past 3999 would grow by
// an M for every thousand.
std::string format_list_number(std::string_view fmt, std::uint32_t v) {
  const std::string decimal = std::to_string(v);
  if (fmt == "decimalZero") return v < 10 ? "0" + decimal : decimal;
  if (fmt == "lowerLetter" && v <= 260) return letter_label(v);
  if (fmt == "upperLetter" && v <= 260) {
    std::string s = letter_label(v);
    for (char& c : s) c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  if (fmt == "upperRoman" && v <= 3999) return roman(v);
  if (fmt == "lowerRoman" && v <= 3999) {
    std::string s = roman(v);
    for (char& c : s) c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  if (fmt == "ganada") return from_table(kGanada, std::size(kGanada), v);
  if (fmt == "chosung") return from_table(kChosung, std::size(kChosung), v);
  if (fmt == "ideographTraditional") return from_table(kStems, std::size(kStems), v);
  if ((fmt == "decimalEnclosedCircle" || fmt == "decimalEnclosedCircleChinese") && v >= 1 && v <= 20) {
    std::string out;
    // The circled numbers 1 to 20 are consecutive in Unicode from U+2460, hence the range check
    // above.
    text::append_utf8(out, 0x2460 + v - 1);
    return out;
  }
  if (fmt == "decimalFullWidth" || fmt == "decimalFullWidth2") {
    std::string out;
    for (char d : decimal) text::append_utf8(out, 0xFF10 + static_cast<char32_t>(d - '0'));
    return out;
  }
  if ((fmt == "koreanCounting" || fmt == "chineseCounting" || fmt == "chineseCountingThousand" ||
       fmt == "japaneseCounting" || fmt == "ideographDigital" || fmt == "taiwaneseCounting") &&
      v <= 99)
    return cjk_counting(v);
  return decimal;
}

// Gives the label of the next item and advances the list's counters, so calls must follow document
// order. None when the list or its level isn't defined, or when the label would be blank.
std::optional<std::string> list_label(DocxNumbering& numbering, const std::string& num_id, std::size_t ilvl) {
  if (num_id == "0") return std::nullopt;
  const std::size_t level = std::min<std::size_t>(ilvl, 8);
  auto num = numbering.nums.find(num_id);
  if (num == numbering.nums.end()) return std::nullopt;
  auto abstract = numbering.abstracts.find(num->second);
  if (abstract == numbering.abstracts.end()) return std::nullopt;
  const auto& slots = abstract->second;
  if (!slots[level]) return std::nullopt;
  const NumberingLevel& def = *slots[level];
  // Bullets return before the counters are touched; whatever symbol the file uses is shown as "-".
  if (def.num_fmt == "bullet") return "-";
  // A level without a number format and without a placeholder has a fixed label, so nothing is
  // counted.
  if (def.num_fmt == "none" && def.lvl_text.find('%') == std::string::npos) {
    std::string_view t = text::trim(def.lvl_text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  ListCounters& counters = numbering.counters[num_id];
  ListCounter& counter = counters[level];
  // The first item takes the start value as it is, later ones add 1. At the largest value the
  // counter stays put so that it doesn't wrap to 0.
  if (counter.set) {
    if (counter.value != std::numeric_limits<std::uint32_t>::max()) ++counter.value;
  } else {
    counter.value = def.start;
  }
  counter.set = true;
  // An item restarts the levels below it: after 1.1, 1.2 and 2, the next item one level down is
  // 2.1 and not 2.3.
  if (ilvl <= 7)
    for (std::size_t i = level + 1; i < 9; ++i) counters[i].set = false;
  std::string label = def.lvl_text;
  // With "%1.%2" and counters at 2 and 3 the label becomes "2.3". Formatted numbers contain no
  // "%", so inserted text is never taken for another placeholder.
  for (std::size_t n = 9; n >= 1; --n) {
    const std::string placeholder = "%" + std::to_string(n);
    if (label.find(placeholder) == std::string::npos) continue;
    const std::optional<NumberingLevel>& ref = slots[n - 1];
    // A level that has had no item yet shows its start value without being counted, so a list that
    // opens at the second level can begin with "1.1".
    const std::uint32_t value = counters[n - 1].set ? counters[n - 1].value : (ref ? ref->start : 1);
    // Each number uses the format of the level it refers to, not that of the item's own level.
    label = text::replace_all(label, placeholder, format_list_number(ref ? ref->num_fmt : "decimal", value));
  }
  std::string_view trimmed = text::trim(label);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Walks the body in document order, which the list counters rely on. Wrappers for inserted,
// moved-in and custom XML content are entered in place; "del" and "moveFrom" match no branch, so
// removed text stays out.
void read_body_blocks(DocxContext& context, const XmlElement& container, std::vector<Block>& out) {
  for (const XmlNode& node : container.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    if (e->name == "p") {
      if (std::optional<Block> block = read_paragraph(context, *e)) out.push_back(std::move(*block));
    } else if (e->name == "tbl") {
      // Counted even when the table renders to nothing. Tables nested in cells don't come through
      // here and aren't counted.
      ++context.table_count;
      std::string rendered = read_table(*e);
      if (!rendered.empty()) out.push_back(Table{std::move(rendered)});
    } else if (e->name == "sdt") {
      if (const XmlElement* content = e->child("sdtContent")) read_body_blocks(context, *content, out);
    } else if (e->name == "ins" || e->name == "moveTo" || e->name == "customXml") {
      read_body_blocks(context, *e, out);
    }
  }
}

Result<Document> read_docx(const std::filesystem::path& path) {
  static constexpr std::string_view kNoBody = "The Word document has no body.";
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail(std::move(zip).error());
  Result<std::string> part = main_part(*zip, "word/document.xml");
  if (!part) return fail(std::move(part).error());
  Result<std::optional<XmlElement>> root = zip->read_xml(*part);
  if (!root) return fail(std::move(root).error());
  // The outer check was for a read or parse error; this one is for a main part that the package
  // doesn't contain.
  if (!*root) return fail(std::string(kNoBody));
  Result<std::vector<Relationship>> rels = zip->relationships(*part);
  if (!rels) return fail(std::move(rels).error());
  // The first relationship of a kind, parsed; none when it or its member is missing.
  const auto part_of = [&](std::string_view kind) -> Result<std::optional<XmlElement>> {
    if (std::optional<std::string> target = first_target(*rels, kind)) return zip->read_xml(*target);
    // A missing part is an empty value, not an error: a document without styles or numbering is
    // still read, while a damaged one of these parts fails the whole read below.
    return std::optional<XmlElement>();
  };
  // Styles and numbering must be in the context before the body is walked, since headings and list
  // labels are resolved paragraph by paragraph.
  DocxContext context;
  Result<std::optional<XmlElement>> styles = part_of("styles");
  if (!styles) return fail(std::move(styles).error());
  if (*styles) context.styles = read_styles(**styles);
  Result<std::optional<XmlElement>> numbering = part_of("numbering");
  if (!numbering) return fail(std::move(numbering).error());
  if (*numbering) context.numbering = read_numbering(**numbering);
  Result<std::optional<XmlElement>> core = zip->read_xml("docProps/core.xml");
  // An error here is dropped on purpose: the core properties give just title and author, and the
  // text is readable without them.
  const XmlElement* core_root = core && *core ? &**core : nullptr;
  const XmlElement* body = (*root)->child("body");
  if (body == nullptr) return fail(std::string(kNoBody));
  std::vector<Block> blocks;
  read_body_blocks(context, *body, blocks);
  Document doc = build_sections(std::move(blocks), context.table_count);
  doc.title = core_property(core_root, "title");
  doc.author = core_property(core_root, "creator");
  return doc;
}

}  // namespace zqv::docs
