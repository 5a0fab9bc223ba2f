/*
 * Cuts the server's byte stream into whole responses, parses them, and builds the commands that go
 * the other way. feed appends bytes; next looks for a line end, steps over literals announced at
 * line ends, and hands the finished frame to parse_response, which walks it once with a Parser.
 * Parsed responses own their strings, so the buffer may change afterwards. The reader adds up the
 * bytes of the current answer, so begin_answer has to be called before each new command's answer.
 * CommandBuilder shares no state with the reader and splits a command wherever a synchronising
 * literal starts.
 */
#include "zqv-mail/imap/codec.hpp"

#include <algorithm>
#include <charconv>

#include "zqv-core/text/ascii.hpp"

namespace zqv::mail::imap {
namespace {

std::optional<std::uint64_t> read_number(std::string_view digits) {
  // Nineteen digits are the most that fit whatever their value: 9999999999999999999 is below 2^64.
  // Longer runs are refused, even if they start with zeros.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The size of a literal announced at the end of a line ("{12}" or "{12+}").
std::optional<std::uint64_t> literal_at_end(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  // The last opening brace counts. For "a {12}" the size is 6 and the brace is at 2, so the inner
  // text has 6 - 2 - 2 = 2 characters: "12".
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = line.substr(open + 1, line.size() - open - 2);
  if (!inner.empty() && inner.back() == '+') inner.remove_suffix(1);
  if (inner.empty() || !std::all_of(inner.begin(), inner.end(), text::is_ascii_digit)) return std::nullopt;
  return read_number(inner);
}

// A cursor over one frame. s_ is a view, so the frame must outlive the parser, and p_ only moves
// forward. When resp_text or value returns false, the output may be half filled, so the caller
// drops the whole response.
class Parser {
 public:
  explicit Parser(std::string_view frame) : s_(frame) {}

  bool at_line_end() const { return p_ >= s_.size() || s_[p_] == '\r' || s_[p_] == '\n'; }
  bool take(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void skip_spaces() {
    while (p_ < s_.size() && s_[p_] == ' ') ++p_;
  }
  // A run of characters up to a space or the line's end.
  std::string_view word() {
    const std::size_t from = p_;
    while (p_ < s_.size() && s_[p_] != ' ' && s_[p_] != '\r' && s_[p_] != '\n') ++p_;
    return s_.substr(from, p_ - from);
  }
  // The rest of the current line.
  std::string_view rest_of_line() {
    const std::size_t from = p_;
    while (!at_line_end()) ++p_;
    return s_.substr(from, p_ - from);
  }
  // Only the final CRLF may follow.
  bool at_frame_end() {
    take('\r');
    take('\n');
    return p_ == s_.size();
  }

  // "[code] text" after a status word.
  bool resp_text(Response& r) {
    skip_spaces();
    if (take('[')) {
      const std::size_t from = p_;
      while (p_ < s_.size() && s_[p_] != ']' && !at_line_end()) ++p_;
      if (!take(']')) return false;
      // p_ is already past the closing bracket, hence the - 1.
      r.code = std::string(s_.substr(from, p_ - 1 - from));
      skip_spaces();
    }
    r.text = std::string(rest_of_line());
    return true;
  }

  bool value(Value& out, int depth) {
    // The depth cap bounds the recursion: lists nested too deeply fail to parse instead of
    // exhausting the stack.
    if (depth > 64 || p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '(') {
      ++p_;
      out.kind = Value::Kind::list;
      while (true) {
        skip_spaces();
        if (take(')')) return true;
        if (at_line_end()) return false;
        Value item;
        if (!value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
      }
    }
    if (c == '"') return quoted(out);
    if (c == '{') return literal(out);
    return atom(out);
  }

 private:
  bool quoted(Value& out) {
    ++p_;
    out.kind = Value::Kind::string;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '"') return true;
      if (c == '\r' || c == '\n') return false;
      if (c == '\\') {
        if (p_ >= s_.size()) return false;
        out.text.push_back(s_[p_++]);
      } else {
        out.text.push_back(c);
      }
    }
    return false;
  }

  bool literal(Value& out) {
    ++p_;
    const std::size_t from = p_;
    while (p_ < s_.size() && text::is_ascii_digit(s_[p_])) ++p_;
    auto n = read_number(s_.substr(from, p_ - from));
    take('+');
    if (!n || !take('}')) return false;
    take('\r');
    if (!take('\n')) return false;
    // Compared with what is left, not added to p_, so a huge size cannot overflow. Without this
    // test substr would quietly return fewer bytes and p_ would pass the end.
    if (*n > s_.size() - p_) return false;
    out.kind = Value::Kind::string;
    out.text = std::string(s_.substr(p_, *n));
    p_ += *n;
    return true;
  }

  bool atom(Value& out) {
    const std::size_t from = p_;
    // Within brackets, spaces and parentheses belong to the atom, so "BODY[HEADER.FIELDS
    // (SUBJECT)]" is one name. A line end still stops it, and an unclosed bracket then fails.
    int brackets = 0;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '\r' || c == '\n') break;
      if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) break;
      if (c == '[') ++brackets;
      if (c == ']' && brackets > 0) --brackets;
      ++p_;
    }
    // An empty run means that this character cannot start a value, for example a stray closing
    // parenthesis. Failing here also keeps the loop in parse_response from standing still.
    if (p_ == from || brackets != 0) return false;
    out.text = std::string(s_.substr(from, p_ - from));
    if (text::ascii_upper(out.text) == "NIL") {
      out.kind = Value::Kind::nil;
      out.text.clear();
    } else if (std::all_of(out.text.begin(), out.text.end(), text::is_ascii_digit) && read_number(out.text)) {
      // The digits stay in text as well, so a folder named 2024 can still be read by its name. A
      // run of more than 19 digits fails read_number and becomes an atom.
      out.kind = Value::Kind::number;
      out.number = *read_number(out.text);
    } else {
      out.kind = Value::Kind::atom;
    }
    return true;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

std::optional<Status> status_word(std::string_view upper) {
  if (upper == "OK") return Status::ok;
  if (upper == "NO") return Status::no;
  if (upper == "BAD") return Status::bad;
  if (upper == "BYE") return Status::bye;
  if (upper == "PREAUTH") return Status::preauth;
  return std::nullopt;
}

// Decides whether astring can send a text bare. An opening bracket is allowed, a closing one is
// not.
bool atom_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']': return false;
    default: return true;
  }
}

}  // namespace

bool Value::is_atom(std::string_view upper_name) const {
  // Only the value's own text is raised to upper case, so upper_name has to be upper case already.
  return kind == Kind::atom && text::ascii_upper(text) == upper_name;
}

std::string Response::status_text() const {
  if (code.empty()) return text;
  return "[" + code + "] " + text;
}

std::optional<Response> parse_response(std::string_view frame) {
  Parser p(frame);
  Response r;
  if (p.take('+')) {
    r.kind = Response::Kind::continuation;
    if (!p.resp_text(r)) return std::nullopt;
    return p.at_frame_end() ? std::optional<Response>(std::move(r)) : std::nullopt;
  }
  const std::string_view tag = p.word();
  if (tag.empty()) return std::nullopt;
  if (tag == "*") {
    r.kind = Response::Kind::untagged;
  } else {
    r.kind = Response::Kind::tagged;
    r.tag = std::string(tag);
  }
  if (!p.take(' ')) return std::nullopt;
  p.skip_spaces();
  std::string_view first = p.word();
  // Only untagged data puts a number before the name: in "* 5 EXISTS" the first word is the number
  // and the next one the name.
  if (r.kind == Response::Kind::untagged && !first.empty() &&
      std::all_of(first.begin(), first.end(), text::is_ascii_digit)) {
    r.number = read_number(first);
    if (!r.number || !p.take(' ')) return std::nullopt;
    p.skip_spaces();
    first = p.word();
  }
  // A name ends at a space; "FETCH (" always has one.
  r.name = text::ascii_upper(first);
  if (r.name.empty()) return std::nullopt;
  // A response with a number is treated as data, so a status word after a number sets no status.
  if (!r.number) r.status = status_word(r.name);
  if (r.status) {
    if (!p.resp_text(r)) return std::nullopt;
    return p.at_frame_end() ? std::optional<Response>(std::move(r)) : std::nullopt;
  }
  if (r.kind == Response::Kind::tagged) return std::nullopt;
  while (true) {
    p.skip_spaces();
    if (p.at_line_end()) break;
    Value v;
    if (!p.value(v, 0)) return std::nullopt;
    r.data.push_back(std::move(v));
  }
  if (!p.at_frame_end()) return std::nullopt;
  return r;
}

void ResponseReader::begin_answer(std::size_t literal_limit) {
  answer_bytes_ = 0;
  // A caller can lower the cap for one answer but not raise it above the general one. Buffered
  // bytes and an earlier error stay as they are.
  literal_limit_ = literal_limit == 0 ? limits_.literal : std::min(literal_limit, limits_.literal);
}

void ResponseReader::feed(std::string_view bytes) {
  // Used bytes are dropped only once they make up half of the buffer, which keeps the cost of
  // moving the rest in proportion to what was read. scanned_ counts from start_, so it stays
  // valid.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

ResponseReader::Next ResponseReader::next() {
  Next out;
  const auto fail = [&](CodecError e) {
    failed_ = e;
    out.state = Next::State::error;
    out.error = e;
    return out;
  };
  // An error sticks: later calls return the same one and look at no more bytes.
  if (failed_) return fail(*failed_);
  while (true) {
    const std::size_t line_start = start_ + scanned_;
    const std::size_t nl = buffer_.find('\n', line_start);
    if (nl == std::string::npos) {
      // The caps apply to unfinished lines too; otherwise a line that never ends would grow the
      // buffer without bound.
      if (buffer_.size() - line_start > limits_.line) return fail(CodecError::line_too_long);
      if (answer_bytes_ + (buffer_.size() - start_) > limits_.answer) return fail(CodecError::answer_too_large);
      return out;
    }
    if (nl - line_start > limits_.line) return fail(CodecError::line_too_long);
    std::string_view line(buffer_.data() + line_start, nl - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto size = literal_at_end(line)) {
      // Refused on the announcement, before the literal is buffered. As the size is now at most
      // the cap, the sum below stays small.
      if (*size > literal_limit_) return fail(CodecError::literal_too_large);
      const std::size_t frame_so_far = nl + 1 - start_;
      if (answer_bytes_ + frame_so_far + *size > limits_.answer) return fail(CodecError::answer_too_large);
      if (buffer_.size() - (nl + 1) < *size) {
        // The literal is still coming: room for all of it at once, not a
        // copy of what came so far at every doubling.
        buffer_.reserve(nl + 1 + std::size_t(*size) + 2);
        return out;
      }
      // Moves the search past the literal, so line feeds in a message body are not taken for line
      // ends. For "* 1 FETCH (BODY[] {5}" CRLF "hello)" CRLF with start_ at 0, the first line feed
      // is at 22 and scanned_ becomes 22 + 1 + 5 = 28, the closing parenthesis.
      scanned_ = nl + 1 + std::size_t(*size) - start_;
      continue;
    }
    const std::string_view frame(buffer_.data() + start_, nl + 1 - start_);
    answer_bytes_ += frame.size();
    if (answer_bytes_ > limits_.answer) return fail(CodecError::answer_too_large);
    auto parsed = parse_response(frame);
    start_ = nl + 1;
    scanned_ = 0;
    if (!parsed) return fail(CodecError::malformed);
    out.state = Next::State::response;
    out.response = std::move(*parsed);
    return out;
  }
}

CommandBuilder::CommandBuilder(std::string_view tag, std::string_view verb) {
  current_.append(tag);
  current_.push_back(' ');
  current_.append(verb);
}

CommandBuilder& CommandBuilder::raw(std::string_view text) {
  current_.push_back(' ');
  current_.append(text);
  return *this;
}

bool CommandBuilder::astring(std::string_view text) {
  if (!usable_argument(text)) return false;
  // An empty text cannot be an atom, so it goes out as a pair of quotes.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return atom_char((unsigned char)c); })) {
    raw(text);
    return true;
  }
  return quoted_or_literal(text);
}

bool CommandBuilder::quoted_or_literal(std::string_view text) {
  if (!usable_argument(text)) return false;
  const bool seven_bit = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
  current_.push_back(' ');
  if (seven_bit) {
    current_.push_back('"');
    for (char c : text) {
      if (c == '"' || c == '\\') current_.push_back('\\');
      current_.push_back(c);
    }
    current_.push_back('"');
    return true;
  }
  // Quoted strings are 7-bit; other bytes go as a synchronising literal.
  literal(text);
  return true;
}

// The announcement ends the current piece and the bytes start the next one. "A1 APPEND Drafts"
// with the bytes "hi" gives the piece "A1 APPEND Drafts {2}" CRLF, then "hi", to which later
// arguments or the final CRLF are added.
CommandBuilder& CommandBuilder::literal(std::string_view bytes) {
  if (!current_.empty() && current_.back() != ' ') current_.push_back(' ');
  current_ += "{" + std::to_string(bytes.size()) + "}\r\n";
  pieces_.push_back(std::move(current_));
  current_ = std::string(bytes);
  return *this;
}

Command CommandBuilder::finish() {
  current_ += "\r\n";
  pieces_.push_back(std::move(current_));
  current_.clear();
  // The pieces are moved out, so a builder is good for one command.
  return Command{std::move(pieces_)};
}

std::string sequence_set(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    // Extends the run while the UIDs are consecutive. {8, 4, 5, 4} is 4, 5, 8 after sorting and
    // removing duplicates, which gives "4:5,8"; a duplicate left in would break the run.
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out.push_back(',');
    out += std::to_string(uids[i]);
    if (j > i) out += ":" + std::to_string(uids[j]);
    i = j + 1;
  }
  return out;
}

bool usable_argument(std::string_view text) {
  // The length is given so that the NUL is among the characters looked for; without it the view
  // would end before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace zqv::mail::imap
