#pragma once
// A text made of parts: runs of bytes it holds itself and views of bytes
// kept elsewhere, so that a long text repeated in it is copied only where
// it is finally written (a socket's gather write).
//
//   TextParts out;
//   out.own() += "{\"text\":\"";  out.lend(long_text);  out.own() += "\"}";
//   out.each([&](std::string_view part) { ... });   // in order
//   out.flat();                                      // the whole text
//
// A lent view must stay valid and unchanged for as long as the parts are
// read; its owner says for how long.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv {

class TextParts {
 public:
  TextParts() = default;
  explicit TextParts(std::string own) : own_(std::move(own)) {}

  // The text held, for appending after the last part.
  std::string& own() { return own_; }
  const std::string& own() const { return own_; }
  void lend(std::string_view bytes) {
    if (bytes.empty()) return;
    lent_.push_back({own_.size(), bytes});
    lent_size_ += bytes.size();
  }
  // Lends `bytes` to stand at `at` in the text held (at most its size): for
  // a view known only after the text around it is written.
  void lend_at(std::size_t at, std::string_view bytes);
  // Appends `other` whole, its lent views as views.
  void append(const TextParts& other);
  // Appends `size` bytes of this text from `at` to `out`, lent views as views.
  void append_range_to(TextParts& out, std::size_t at, std::size_t size) const;

  bool empty() const { return own_.empty() && lent_.empty(); }
  bool lends() const { return !lent_.empty(); }
  std::size_t size() const { return own_.size() + lent_size_; }
  // The bytes lent.
  std::size_t lent_size() const { return lent_size_; }

  // Calls `f` with each non-empty part in order.
  template <class F>
  void each(F&& f) const {
    each_part([&](std::string_view part, bool) { f(part); });
  }
  std::string flat() const;
  // The whole text, without a copy when nothing is lent.
  std::string take_flat() &&;

 private:
  // `f(part, lent)`.
  template <class F>
  void each_part(F&& f) const {
    std::size_t at = 0;
    for (const Lent& lent : lent_) {
      if (lent.at > at) f(std::string_view(own_).substr(at, lent.at - at), false);
      f(lent.bytes, true);
      at = lent.at;
    }
    if (own_.size() > at) f(std::string_view(own_).substr(at), false);
  }

  struct Lent {
    std::size_t at;  // where it stands in the text held
    std::string_view bytes;
  };
  std::string own_;
  std::vector<Lent> lent_;
  std::size_t lent_size_ = 0;
};

}  // namespace zqv
