#pragma once
// The three JSON writers. Records, lists and maps are written through the
// `Sink` calls in one order: begin an object, then key + value per field,
// then end it; arrays take values between begin and end.
//
//   CompactWriter  -> text without whitespace (events, line messages)
//   IndentedWriter -> text with a two-space indent (state files)
//   ValueBuilder   -> a json::Value, whose objects sort their keys
//
// Writers keep no state between documents; one writer per document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::json {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t n) = 0;
  virtual void i64(std::int64_t n) = 0;
  virtual void f64(double x) = 0;  // NaN and infinities are written as null
  virtual void string(std::string_view s) = 0;
  virtual void value(const Value& v) = 0;  // a whole generic value
};

// What the two text writers share: the text and the scalars, each written
// after the concrete writer's own separator (W::separate, called directly).
template <class W>
class TextWriter : public Sink {
 public:
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t n) override;
  void i64(std::int64_t n) override;
  void f64(double x) override;
  void string(std::string_view s) override;
  void value(const Value& v) override;

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 protected:
  TextWriter() = default;
  explicit TextWriter(std::string text) : out_(std::move(text)) {}

  std::string out_;

 private:
  void separate() { static_cast<W&>(*this).separate(); }
};

class CompactWriter final : public TextWriter<CompactWriter> {
 public:
  CompactWriter() = default;
  // Appends to `text` (whose current content is left alone).
  explicit CompactWriter(std::string text) : TextWriter(std::move(text)), base_(out_.size()) {}

  void begin_object() override {
    separate();
    out_.push_back('{');
  }
  void key(std::string_view key) override;
  void end_object() override { out_.push_back('}'); }
  void begin_array() override {
    separate();
    out_.push_back('[');
  }
  void end_array() override { out_.push_back(']'); }

 private:
  friend class TextWriter<CompactWriter>;

  // A comma goes before every value except the first in its container and
  // one that follows its key: the last byte written tells which case this is.
  void separate() {
    if (out_.size() == base_) return;
    char last = out_.back();
    if (last != '{' && last != '[' && last != ':') out_.push_back(',');
  }

  std::size_t base_ = 0;
};

class IndentedWriter final : public TextWriter<IndentedWriter> {
 public:
  IndentedWriter() { out_.reserve(128); }

  void begin_object() override { open('{'); }
  void key(std::string_view key) override;
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }

 private:
  friend class TextWriter<IndentedWriter>;

  void open(char bracket);
  void close(char bracket);
  void separate();  // line break and indent before an array element
  void newline_indent();

  int depth_ = 0;
};

extern template class TextWriter<CompactWriter>;
extern template class TextWriter<IndentedWriter>;

class ValueBuilder final : public Sink {
 public:
  void begin_object() override;
  void key(std::string_view key) override { key_.assign(key); }
  void end_object() override { open_.pop_back(); }
  void begin_array() override;
  void end_array() override { open_.pop_back(); }
  void null() override { slot() = nullptr; }
  void boolean(bool b) override { slot() = b; }
  void u64(std::uint64_t n) override { slot() = n; }
  void i64(std::int64_t n) override;
  void f64(double x) override;
  void string(std::string_view s) override { slot() = std::string(s); }
  void value(const Value& v) override { slot() = v; }

  Value take() { return std::move(root_); }

 private:
  // Where the next value goes: the root, the member named by the last key
  // (replacing an earlier one), or a new element of the open array.
  Value& slot();

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

}  // namespace zqv::json
