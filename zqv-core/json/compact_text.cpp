#include "zqv-core/json/detail/compact_text.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "zqv-core/json/format.hpp"

namespace zqv::json {
namespace {

// A whole value as compact text at the end of a string, written through a
// cursor: appending byte by byte checks the string's capacity and ends it
// anew each time, which was most of the cost of short keys and values. The
// string is sized ahead and cut back to the text in the end.
class CompactText {
 public:
  explicit CompactText(std::string& out) : out_(out), base_(out.size()), used_(base_) {}
  CompactText(const CompactText&) = delete;
  CompactText& operator=(const CompactText&) = delete;
  ~CompactText() { out_.resize(used_); }

  void value(const Value& v) {
    switch (v.type()) {
      case Value::value_t::object: {
        const auto& members = v.get_ref<const Value::object_t&>();
        Nesting nesting(*this, members.size());
        put('{');
        for (const auto& [k, item] : members) {
          if (nesting.needs_comma()) put(',');
          quoted(k);
          put(':');
          value(item);
        }
        put('}');
        return;
      }
      case Value::value_t::array: {
        const auto& elements = v.get_ref<const Value::array_t&>();
        Nesting nesting(*this, elements.size());
        put('[');
        for (const Value& item : elements) {
          if (nesting.needs_comma()) put(',');
          value(item);
        }
        put(']');
        return;
      }
      case Value::value_t::string: quoted(v.get_ref<const Value::string_t&>()); return;
      case Value::value_t::boolean: put(v.get<bool>() ? std::string_view("true") : std::string_view("false")); return;
      case Value::value_t::number_unsigned:
        end_at(format::write_u64(room(format::max_number_text), v.get<std::uint64_t>()));
        return;
      case Value::value_t::number_integer:
        end_at(format::write_i64(room(format::max_number_text), v.get<std::int64_t>()));
        return;
      case Value::value_t::number_float:
        end_at(format::write_f64(room(format::max_number_text), v.get<double>()));
        return;
      case Value::value_t::null:
      case Value::value_t::binary:
      case Value::value_t::discarded: put("null"); return;
    }
  }

 private:
  // One open object or array. For the outermost one it counts the members
  // written, which tells how long the whole text will be.
  class Nesting {
   public:
    Nesting(CompactText& text, std::size_t size) : text_(text), outermost_(text.depth_++ == 0) {
      if (outermost_) text_.outer_size_ = size;
    }
    ~Nesting() { --text_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

    // Called before each member: whether a comma goes before it.
    bool needs_comma() {
      if (outermost_) ++text_.outer_done_;
      const bool comma = !first_;
      first_ = false;
      return comma;
    }

   private:
    CompactText& text_;
    bool outermost_;
    bool first_ = true;
  };

  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) [[unlikely]]
      grow(n);
    return out_.data() + used_;
  }
  // Most long texts are one outer array or object of many members: the
  // average member so far times their number is a good guess at the whole
  // length, and one block of about that size spares the copies of doubling
  // and the unused half of its last step. That matters beyond the copies:
  // a chain of doubled blocks, freed at once, leaves the allocator just
  // enough free memory to hand back to the system, so every long write
  // faulted its pages in anew. Without a guess the capacity doubles.
  // Within it the string is sized ahead (resize fills with zeros) in steps
  // as large as what has been written so far, so that a short value
  // appended to a long text costs no more than its own length, and at most
  // 64 KiB, so that no more memory is touched than the text will use.
  [[gnu::noinline]] void grow(std::size_t n) {
    if (out_.capacity() - used_ < n) {
      std::size_t capacity = 2 * out_.capacity();
      if (outer_done_ >= min_members_for_guess) {
        const std::size_t guess = (used_ - base_) / outer_done_ * outer_size_;
        capacity = std::max(capacity, base_ + guess + guess / 8);
      }
      while (capacity - used_ < n) capacity *= 2;
      out_.reserve(capacity);
    }
    const std::size_t step = std::clamp(used_ - base_, std::size_t{256}, std::size_t{64} * 1024);
    out_.resize(std::min(out_.capacity(), used_ + std::max(n, step)));
  }
  // The cursor moves to the end of what was written in the room.
  void end_at(const char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void quoted(std::string_view s) {
    // Room for the worst case is cheap for the short texts that most are;
    // a long one goes in runs between its escapes.
    if (s.size() <= long_text) {
      end_at(format::write_quoted(room(format::quoted_room(s.size())), s));
      return;
    }
    put('"');
    for (std::size_t run = 0;;) {
      const std::size_t at = format::next_escape(s, run);
      put(s.substr(run, at - run));
      if (at == s.size()) break;
      end_at(format::write_escape(room(6), static_cast<unsigned char>(s[at])));
      run = at + 1;
    }
    put('"');
  }

  static constexpr std::size_t long_text = 1024;
  static constexpr std::size_t min_members_for_guess = 16;

  std::string& out_;
  std::size_t base_;
  std::size_t used_;
  int depth_ = 0;
  std::size_t outer_size_ = 0;  // members of the outermost array or object
  std::size_t outer_done_ = 0;  // of them begun
};

}  // namespace

void append_compact(std::string& out, const Value& value) { CompactText(out).value(value); }

}  // namespace zqv::json
