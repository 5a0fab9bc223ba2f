#pragma once
// The IMAP wire format, apart from any I/O: framing of server responses
// (lines and literals, with caps on their sizes), their parse into status
// and data responses, and the encoding of command arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::mail::imap {

// Caps on what one server may send. Over a cap the command's answer fails.
struct Limits {
  std::size_t line = std::size_t(1) << 20;     // one line outside literals
  std::size_t literal = 26'000'000;            // one literal
  std::size_t answer = std::size_t(64) << 20;  // everything one command gets back
};
// The literal cap of a header-only fetch.
inline constexpr std::size_t kHeaderLiteralLimit = 2'000'000;

// One token of a data response: an atom (flags, "BODY[]" and the like,
// "NIL" apart), a number, a string (quoted or literal), NIL or a list.
struct Value {
  enum class Kind { atom, number, string, nil, list };
  Kind kind = Kind::nil;
  std::string text;  // atom or string bytes; a number's digits
  std::uint64_t number = 0;
  std::vector<Value> items;

  bool is_atom(std::string_view upper_name) const;  // compared without ASCII case
  bool is_text() const { return kind == Kind::atom || kind == Kind::string || kind == Kind::number; }
};

enum class Status { ok, no, bad, bye, preauth };

struct Response {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;
  // Status responses (tagged, or untagged OK/NO/BAD/BYE/PREAUTH).
  std::optional<Status> status;
  std::string code;  // inside the brackets of a response code, as sent
  std::string text;  // the human-readable rest
  // Data responses: "* 5 EXISTS" has number 5 and name "EXISTS"; "* FLAGS
  // (...)" has name "FLAGS"; the tokens after the name are in `data`.
  std::optional<std::uint64_t> number;
  std::string name;  // upper case
  std::vector<Value> data;

  // The server's words with the response code in brackets, as sent.
  std::string status_text() const;
};

enum class CodecError { malformed, line_too_long, literal_too_large, answer_too_large };

// Frames and parses responses from the bytes a server sends.
class ResponseReader {
 public:
  explicit ResponseReader(Limits limits = {}) : limits_(limits), literal_limit_(limits.literal) {}

  // A new command's answer starts: its byte count goes back to zero and the
  // literal cap to `literal_limit` (0: the general cap).
  void begin_answer(std::size_t literal_limit = 0);
  void feed(std::string_view bytes);

  struct Next {
    enum class State { need_more, response, error };
    State state = State::need_more;
    Response response;
    CodecError error = CodecError::malformed;
  };
  // The next whole response, or need_more. After an error the reader is spent.
  Next next();

  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  Limits limits_;
  std::size_t literal_limit_;
  std::size_t answer_bytes_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the response being framed
  std::size_t scanned_ = 0;  // framed so far (relative to start_)
  std::optional<CodecError> failed_;
};

// Parses one framed response (its lines and literals, ending in CRLF).
std::optional<Response> parse_response(std::string_view frame);

// Command arguments. A command goes out as pieces: after each piece but the
// last the client waits for the server's continuation request (a
// synchronising literal follows).
struct Command {
  std::vector<std::string> pieces;
};

class CommandBuilder {
 public:
  explicit CommandBuilder(std::string_view tag, std::string_view verb);
  CommandBuilder& raw(std::string_view text);  // a space and the text as it is
  // An atom when it can be one, a quoted string when 7-bit, else a
  // synchronising literal. False (nothing added) for CR, LF or NUL.
  bool astring(std::string_view text);
  bool quoted_or_literal(std::string_view text);
  // A synchronising literal of any bytes (a whole message for APPEND).
  CommandBuilder& literal(std::string_view bytes);
  Command finish();

 private:
  std::vector<std::string> pieces_;
  std::string current_;
};

// "1:3,7,9:10" for sorted or unsorted UIDs; empty for none.
std::string sequence_set(std::vector<std::uint32_t> uids);

// Modified-UTF-7 is not decoded: folder names go back as the server listed them.
// A name that may go on the wire: no CR, LF or NUL.
bool usable_argument(std::string_view text);

}  // namespace zqv::mail::imap
