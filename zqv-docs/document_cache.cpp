/*
 * Keeps pages already read from documents in memory under a byte budget, and turns such a set of
 * units into one flat string and back. A list of slots runs from most to least recently used, and
 * an index maps a path to its slot; the two and the running byte total change together. A lookup
 * compares the file's stamp and discards the slot when it differs. Storing joins new units with
 * old ones of the same file, then evicts from the far end of the list until the budget holds.
 */
#include "zqv-docs/detail/document_cache.hpp"

#include <charconv>

namespace zqv::docs {
namespace {

void put(std::string& out, std::string_view bytes) { put_field(out, bytes); }
void put_number(std::string& out, std::uint64_t n) { put_field(out, std::to_string(n)); }
std::optional<std::string_view> take(std::string_view& in) { return take_field(in); }

// The whole field has to be digits: "12" gives 12, while "12a" and an empty field give none. The
// field is consumed from `in` even when it is rejected.
std::optional<std::uint64_t> take_number(std::string_view& in) {
  std::optional<std::string_view> field = take(in);
  if (!field) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), n);
  if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return n;
}

// Right only while Text is the last FileKind; decode_units checks against it before casting a
// stored number to the enum.
constexpr std::uint64_t kFileKindCount = static_cast<std::uint64_t>(FileKind::Text) + 1;

}  // namespace

void put_field(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

// From "5:hello3:abc" this returns "hello" and leaves "3:abc" in `in`; on failure `in` stays as it
// was. The result is a view into the caller's buffer, so it must be copied to outlive it.
std::optional<std::string_view> take_field(std::string_view& in) {
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(in.data(), in.data() + colon, length);
  // The bytes left are compared with the length, not colon + 1 + length with the size, because a
  // huge stated length could wrap that sum around.
  if (ec != std::errc() || end != in.data() + colon || in.size() - colon - 1 < length) return std::nullopt;
  std::string_view field = in.substr(colon + 1, length);
  in.remove_prefix(colon + 1 + length);
  return field;
}

std::size_t CachedUnits::bytes() const {
  std::size_t total = file.path.native().size() + file.name.size() + unit.size();
  // The flat 64 per unit makes units with little or no text count against the budget too.
  for (const auto& [index, u] : units)
    total += u.label.size() + u.text.size() + (u.context ? u.context->size() : 0) + 64;
  return total;
}

std::string encode_units(const CachedUnits& cached) {
  std::string out;
  put(out, cached.file.path.native());
  put(out, cached.file.name);
  put_number(out, cached.file.size);
  put_number(out, static_cast<std::uint64_t>(cached.file.kind));
  put(out, cached.unit);
  put_number(out, cached.count);
  for (const auto& [index, u] : cached.units) {
    put_number(out, index);
    put(out, u.label);
    put(out, u.text);
    // The flag keeps an empty context apart from none, and tells decode_units whether one more
    // field follows.
    put(out, u.context ? "1" : "0");
    if (u.context) put(out, *u.context);
  }
  return out;
}

std::optional<CachedUnits> decode_units(std::string_view in) {
  CachedUnits cached;
  std::optional<std::string_view> path = take(in), name = take(in);
  std::optional<std::uint64_t> size = take_number(in), kind = take_number(in);
  std::optional<std::string_view> unit = take(in);
  std::optional<std::uint64_t> count = take_number(in);
  // The takes above run in the order encode_units wrote the fields; one missing or malformed field
  // rejects everything.
  if (!path || !name || !size || !kind || *kind >= kFileKindCount || !unit || !count) return std::nullopt;
  cached.file.path = std::string(*path);
  cached.file.name = std::string(*name);
  cached.file.size = *size;
  cached.file.kind = static_cast<FileKind>(*kind);
  cached.unit = std::string(*unit);
  cached.count = *count;
  while (!in.empty()) {
    std::optional<std::uint64_t> index = take_number(in);
    std::optional<std::string_view> label = take(in), text = take(in), has_context = take(in);
    if (!index || *index >= cached.count || !label || !text || !has_context) return std::nullopt;
    PageUnit u{std::string(*label), std::string(*text), std::nullopt};
    if (*has_context == "1") {
      std::optional<std::string_view> context = take(in);
      if (!context) return std::nullopt;
      u.context = std::string(*context);
    }
    cached.units.emplace(*index, std::move(u));
  }
  return cached;
}

Result<PageUnit> CachedPages::get(std::size_t index) {
  auto it = cached_.units.find(index);
  if (it != cached_.units.end()) return it->second;
  // Records that the cache could not answer; peek() looks up the same map without setting this.
  missed_ = true;
  return fail(std::string("not cached"));
}

const PageUnit* CachedPages::peek(std::size_t index) const {
  auto it = cached_.units.find(index);
  return it != cached_.units.end() ? &it->second : nullptr;
}

DocumentCache::Entry* DocumentCache::find(const std::filesystem::path& path, const FileStamp& stamp) {
  auto it = index_.find(path);
  if (it == index_.end()) return nullptr;
  if (!(it->second->entry.stamp == stamp)) {
    drop(path);
    return nullptr;
  }
  // Splicing moves the slot to the front without invalidating list iterators, so index_ needs no
  // update.
  slots_.splice(slots_.begin(), slots_, it->second);
  return &slots_.front().entry;
}

void DocumentCache::store(const std::filesystem::path& path, const FileStamp& stamp,
                          std::optional<std::uint32_t> checksum, CachedUnits content) {
  if (Entry* old = find(path, stamp)) {
    // Same file, same stamp: what was cached before still holds.
    Slot& slot = slots_.front();
    // An upper estimate: units present in both sets and the file fields are counted twice.
    const std::size_t joined = slot.bytes + content.bytes();
    if (joined <= budget_ && old->content.count == content.count)
      content.units.merge(old->content.units);  // the new units win where both have one
  }
  // The old slot goes even when the new content turns out too big to keep, which leaves nothing
  // cached for the path.
  drop(path);
  Slot slot{path, Entry{stamp, checksum, std::move(content)}, 0};
  slot.bytes = slot.entry.content.bytes();
  if (slot.bytes > budget_) return;
  bytes_ += slot.bytes;
  slots_.push_front(std::move(slot));
  index_[path] = slots_.begin();
  trim();
}

void DocumentCache::drop(const std::filesystem::path& path) {
  auto it = index_.find(path);
  if (it == index_.end()) return;
  bytes_ -= it->second->bytes;
  slots_.erase(it->second);
  index_.erase(it);
}

void DocumentCache::trim() {
  // store() admits no slot bigger than the budget, so the loop ends before it reaches the one just
  // added.
  while (bytes_ > budget_ && !slots_.empty()) {
    Slot& last = slots_.back();
    bytes_ -= last.bytes;
    index_.erase(last.path);
    slots_.pop_back();
  }
}

}  // namespace zqv::docs
