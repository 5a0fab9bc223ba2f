// PowerPoint 97–2003 presentations: the newest edit's persist directory, the
// document's slide and notes lists, and the text boxes of each slide.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/detail/powerpoint.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

// Record types as they stand in a record header; record_at copies the number into PptRecord::type,
// and the readers below compare against these names.
constexpr std::uint16_t kDocument = 1000;
constexpr std::uint16_t kSlide = 1006;
constexpr std::uint16_t kSlideAtom = 1007;
constexpr std::uint16_t kNotes = 1008;
constexpr std::uint16_t kSlidePersistAtom = 1011;
constexpr std::uint16_t kTextHeaderAtom = 3999;
constexpr std::uint16_t kTextCharsAtom = 4000;
constexpr std::uint16_t kTextBytesAtom = 4008;
constexpr std::uint16_t kSlideListWithText = 4080;
constexpr std::uint16_t kUserEditAtom = 4085;
constexpr std::uint16_t kPersistDirectoryAtom = 6002;
constexpr std::uint16_t kClientTextbox = 0xF00D;
// Limit on the records collect_drawing_texts visits in one call; text beyond it is left out and no
// error is raised.
constexpr std::size_t kDrawingRecords = 100000;

// Lets a record with a short body still give a usable value: when the read fails, the caller's
// fallback stands in.
std::uint32_t u32_or(std::string_view s, std::uint64_t at, std::uint32_t fallback) {
  Result<std::uint32_t> v = read_u32_le(s, static_cast<std::size_t>(at));
  return v ? *v : fallback;
}

// Reads the 8-byte header at an offset. The first 16 bits hold the container mark in the low 4
// bits and the instance above them: 0x002F gives instance 2 and container true. A record whose
// body would pass the end of the stream gives nullopt, so record_body can cut any record returned
// here without checking again.
std::optional<PptRecord> record_at(std::string_view stream, std::uint64_t at) {
  // The first test has to come before the subtraction, which would wrap around for an offset past
  // the end.
  if (at > stream.size() || stream.size() - at < 8) return std::nullopt;
  const std::uint16_t first = *read_u16_le(stream, at);
  PptRecord r;
  r.body = at + 8;
  r.length = *read_u32_le(stream, at + 4);
  r.type = *read_u16_le(stream, at + 2);
  r.instance = first >> 4;
  r.container = (first & 0xF) == 0xF;
  if (r.length > stream.size() - r.body) return std::nullopt;
  return r;
}

std::string_view record_body(std::string_view stream, const PptRecord& r) { return stream.substr(r.body, r.length); }

std::string record_text(std::string_view stream, const PptRecord& r) {
  const std::string_view body = record_body(stream, r);
  std::string out;
  if (r.type == kTextBytesAtom) {
    // Each byte is a code point of its own, so 0xE9 becomes U+00E9; the other text record holds
    // UTF-16LE units.
    for (char c : body) text::append_utf8(out, static_cast<unsigned char>(c));
  } else {
    out = *text::utf16_to_utf8(utf16le_units(body));
  }
  return clean_slide_text(out);
}

bool is_text_record(const PptRecord& r) { return r.type == kTextCharsAtom || r.type == kTextBytesAtom; }

}  // namespace

// Turns 0x0B and 0x0D into newlines, then drops the control characters that remain except tab and
// newline. The mapping must come first, or the filter would remove those breaks and join the words
// around them. CR LF gives two newlines; build_slide drops the empty line between.
std::string clean_slide_text(std::string_view input) {
  std::string out;
  text::for_each_char(input, [&](char32_t c) {
    if (c == 0x0B || c == 0x0D) c = '\n';
    if (c < 0x20 && c != '\t' && c != '\n') return;
    if (c >= 0x7F && c <= 0x9F) return;
    text::append_utf8(out, c);
  });
  return out;
}

// Walks the chain of edits from the newest back to the oldest and gathers where each persist id
// lives. Offset 0 ends the chain; if it is 0 at the start, no edit was read and the file counts as
// damaged.
Result<PersistDirectory> read_persist_directory(std::string_view stream, std::uint32_t current_edit) {
  PersistDirectory dir;
  std::unordered_set<std::uint64_t> visited;
  bool first = true;
  bool read_any = false;
  for (std::uint64_t offset = current_edit; offset != 0;) {
    // An edit that points back to one already read ends the walk, so a loop in the chain can't
    // hang it.
    if (!visited.insert(offset).second) break;
    std::optional<PptRecord> edit = record_at(stream, offset);
    // The 20-byte minimum covers the reads at 8, 12 and 16 below.
    if (!edit || edit->type != kUserEditAtom || edit->length < 20) return structure_damaged();
    read_any = true;
    const std::string_view body = record_body(stream, *edit);
    // Only the newest edit names the current document record.
    if (first) dir.doc_persist_id = *read_u32_le(body, 16);
    std::optional<PptRecord> pd = record_at(stream, *read_u32_le(body, 12));
    if (!pd || pd->type != kPersistDirectoryAtom) return structure_damaged();
    const std::string_view entries = record_body(stream, *pd);
    for (std::size_t at = 0; at + 4 <= entries.size();) {
      const std::uint32_t h = *read_u32_le(entries, at);
      // The low 20 bits are the first id and the high 12 the count: 0x00300005 covers ids 5, 6 and
      // 7, whose three offsets follow, and the next run starts 16 bytes on.
      const std::uint32_t base = h & 0xFFFFF;
      const std::uint32_t count = h >> 20;
      for (std::uint32_t k = 0; k < count; ++k) {
        ZQV_TRY(std::uint32_t where, read_u32_le(entries, at + 4 + 4 * static_cast<std::size_t>(k)));
        // emplace keeps an id that is already there. Since newer edits are read first, an older
        // offset never replaces a newer one.
        dir.offsets.emplace(base + k, where);
      }
      at += 4 + 4 * static_cast<std::size_t>(count);
    }
    first = false;
    offset = *read_u32_le(body, 8);
  }
  if (!read_any) return structure_damaged();
  return dir;
}

// Gives nullopt both for an unknown id and for an offset with no whole record. The record's type
// isn't checked here; callers compare it themselves.
std::optional<PptRecord> lookup_persist_record(const PersistDirectory& dir, std::string_view stream, std::uint32_t id) {
  auto it = dir.offsets.find(id);
  if (it == dir.offsets.end()) return std::nullopt;
  return record_at(stream, it->second);
}

// Lists the direct children only. Each step moves on by at least the 8 header bytes, so the loop
// ends; a child that can't be read stops it and the ones before it are kept.
std::vector<PptRecord> record_children(const PptRecord& r, std::string_view stream) {
  std::vector<PptRecord> out;
  if (!r.container) return out;
  for (std::uint64_t b = r.body; b + 8 <= r.body + r.length;) {
    std::optional<PptRecord> child = record_at(stream, b);
    if (!child) break;
    out.push_back(*child);
    b = child->body + child->length;
  }
  return out;
}

// The list is flat: a persist atom opens an entry, and the text records after it belong to that
// entry until the next atom. A text header sets the type for the texts that follow it. Text ahead
// of the first entry has no slide and is dropped.
std::vector<SlideListEntry> read_slide_list(const PptRecord& list, std::string_view stream) {
  std::vector<SlideListEntry> entries;
  std::uint32_t type = 4;
  for (const PptRecord& r : record_children(list, stream)) {
    const std::string_view body = record_body(stream, r);
    if (r.type == kSlidePersistAtom) {
      entries.push_back({u32_or(body, 0, 0), u32_or(body, 12, 0), {}});
    } else if (r.type == kTextHeaderAtom) {
      type = u32_or(body, 0, 4);
    } else if (is_text_record(r) && !entries.empty()) {
      entries.back().texts.push_back({type, record_text(stream, r)});
    }
  }
  return entries;
}

// Goes through the drawing tree depth first with its own stack, so deep nesting doesn't use up the
// call stack. Texts are taken from client textboxes only.
std::vector<SlideText> collect_drawing_texts(const PptRecord& root, std::string_view stream) {
  std::vector<SlideText> texts;
  std::vector<PptRecord> stack{root};
  std::size_t visited = 0;
  while (!stack.empty() && visited < kDrawingRecords) {
    const PptRecord r = stack.back();
    stack.pop_back();
    ++visited;
    if (!r.container) continue;
    const std::vector<PptRecord> children = record_children(r, stream);
    if (r.type == kClientTextbox) {
      // Starts again at 4 for each textbox, so a header in one box doesn't affect the next.
      std::uint32_t type = 4;
      for (const PptRecord& c : children) {
        if (c.type == kTextHeaderAtom) type = u32_or(record_body(stream, c), 0, 4);
        else if (is_text_record(c)) texts.push_back({type, record_text(stream, c)});
      }
      continue;
    }
    // Pushed in reverse so that the first child is popped first and texts come out in stream
    // order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return texts;
}

// The first non-blank text of type 0 or 6 becomes the title; a later one is listed like other
// text. Each non-empty line becomes a bullet, so "Intro\n\nGoals" gives "- Intro" and "- Goals".
// Notes of types 1, 2 and 4 are put on one line, and slide.notes stays unset when nothing is left.
Slide build_slide(const std::vector<SlideText>& texts, const std::vector<SlideText>& notes) {
  Slide slide;
  std::vector<std::string> lines;
  for (const SlideText& t : texts) {
    const std::string_view trimmed = text::trim(t.text);
    if (trimmed.empty()) continue;
    if ((t.type == 0 || t.type == 6) && !slide.title) {
      slide.title = words_joined(trimmed);
      continue;
    }
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = trimmed.find('\n', start);
      const std::string_view piece =
          text::trim(trimmed.substr(start, end == std::string_view::npos ? trimmed.npos : end - start));
      if (!piece.empty()) lines.push_back("- " + std::string(piece));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  for (const std::string& l : lines) slide.text += (slide.text.empty() ? "" : "\n") + l;
  std::string joined;
  for (const SlideText& n : notes) {
    if (n.type != 1 && n.type != 2 && n.type != 4) continue;
    std::string piece(text::trim(n.text));
    if (piece.empty()) continue;
    for (char& c : piece)
      if (c == '\n') c = ' ';
    joined += (joined.empty() ? "" : " ") + piece;
  }
  if (!joined.empty()) slide.notes = std::move(joined);
  return slide;
}

Result<std::vector<Slide>> read_powerpoint_file(const CompoundFile& ole) {
  ZQV_TRY(std::optional<std::string> user, read_stream(ole, "/Current User"));
  if (!user || user->size() < 16) return structure_damaged();
  // Tested before the 20-byte check so that a protected file with a shorter stream still gets the
  // message about its password.
  if (*read_u32_le(*user, 12) == 0xF3D1C4DF)
    return fail("This PowerPoint file is password-protected, so it can't be read. Ask for an unprotected copy.");
  if (user->size() < 20) return structure_damaged();
  const std::uint32_t current_edit = *read_u32_le(*user, 16);
  ZQV_TRY(std::optional<std::string> doc_stream, read_stream(ole, "/PowerPoint Document"));
  if (!doc_stream) return structure_damaged();
  const std::string_view stream = *doc_stream;
  ZQV_TRY(PersistDirectory dir, read_persist_directory(stream, current_edit));
  std::optional<PptRecord> document = lookup_persist_record(dir, stream, dir.doc_persist_id);
  if (!document || document->type != kDocument) return structure_damaged();
  std::vector<SlideListEntry> slide_list;
  std::vector<SlideListEntry> notes_list;
  bool have_slides = false;
  bool have_notes = false;
  for (const PptRecord& r : record_children(*document, stream)) {
    // Instance 0 lists the slides and instance 2 the notes; the first list of each kind is used.
    if (r.type != kSlideListWithText) continue;
    if (r.instance == 0 && !have_slides) {
      slide_list = read_slide_list(r, stream);
      have_slides = true;
    } else if (r.instance == 2 && !have_notes) {
      notes_list = read_slide_list(r, stream);
      have_notes = true;
    }
  }
  // Holds pointers into notes_list, which must not change while the map is in use. For a repeated
  // list id the last entry wins.
  std::unordered_map<std::uint32_t, const SlideListEntry*> notes_map;
  for (const SlideListEntry& n : notes_list) notes_map[n.list_id] = &n;
  std::vector<Slide> slides;
  for (const SlideListEntry& entry : slide_list) {
    std::vector<SlideText> texts = entry.texts;
    std::vector<SlideText> notes;
    std::optional<PptRecord> record = lookup_persist_record(dir, stream, entry.persist_id);
    if (record && record->type == kSlide) {
      for (SlideText& t : collect_drawing_texts(*record, stream)) {
        // The slide list and the drawing can hold the same text, so a drawing text is added only
        // when no equal text is there yet. The type isn't compared.
        const bool seen = std::any_of(texts.begin(), texts.end(), [&](const SlideText& s) { return s.text == t.text; });
        if (!seen) texts.push_back(std::move(t));
      }
      for (const PptRecord& child : record_children(*record, stream)) {
        if (child.type != kSlideAtom) continue;
        if (child.length >= 20) {
          const std::uint32_t notes_id = *read_u32_le(record_body(stream, child), 16);
          if (auto it = notes_map.find(notes_id); it != notes_map.end()) {
            // Notes text in the list is preferred; the notes page's own drawing is searched only
            // when the list entry has none.
            if (!it->second->texts.empty()) {
              notes = it->second->texts;
            } else if (std::optional<PptRecord> page = lookup_persist_record(dir, stream, it->second->persist_id);
                       page && page->type == kNotes) {
              notes = collect_drawing_texts(*page, stream);
            }
          }
        }
        // Only the first slide atom counts, even when it is too short to hold a notes id.
        break;
      }
    }
    // Runs even when the slide's record wasn't found, so the result has one slide per list entry,
    // in list order.
    slides.push_back(build_slide(texts, notes));
  }
  return slides;
}

Result<std::vector<Slide>> read_powerpoint(const std::filesystem::path& path) {
  ZQV_TRY(CompoundFile ole, open_compound_file(path));
  return read_powerpoint_file(ole);
}

}  // namespace zqv::docs
