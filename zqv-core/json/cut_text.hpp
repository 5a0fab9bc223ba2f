#pragma once
// A text that a server streams in pieces, each a JSON string of its own
// (a chat delta's "content", a call's arguments): the server may cut it
// inside a character, between the two halves of an escaped UTF-16 pair or
// inside a UTF-8 sequence, and the halves come in two pieces.
//
// `parse_piece` reads such a piece where `parse` refuses it, and keeps the
// halves in a form no whole text holds; `CutText` joins one text's pieces
// again, so what the text shows is what the server sent.
//
//   json::CutText content;
//   for each chunk:  auto chunk = json::parse_piece(data, keys);
//                    append(content.add(text of the chunk's "content"));
//   at the text's end: append(content.end());

#include <span>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::json {

// `parse` but for the strings that are the value of a member named in
// `keys` (at any depth), or the document itself when it is one string: such
// a string may end with a leading surrogate escape or the first bytes of a
// UTF-8 sequence, and begin with a trailing surrogate escape or the bytes
// that end a sequence. A surrogate is kept as its three bytes in generalized
// UTF-8 (ED A0..BF xx), the bytes as they came; every other string, and a
// half anywhere else in one, fails as `parse` fails it.
Result<Value> parse_piece(std::string_view text, std::span<const std::string_view> keys);

// One text put together from pieces as `parse_piece` keeps them: a
// character cut between two pieces comes out whole, with the later piece;
// a half that has no other half becomes U+FFFD. What it gives is UTF-8.
class CutText {
 public:
  // What `piece` adds to the text: the character held from the piece before
  // completed by this one's start, the piece, and not the character its end
  // cuts, which is held. A view of `piece` itself when nothing is cut, else
  // of the joiner's own text, valid until the next call.
  std::string_view add(std::string_view piece);
  // The text's end: U+FFFD for a character still held, else "".
  std::string_view end();
  bool holding() const { return !held_.empty(); }

 private:
  std::string held_;  // the front of a character, at most three bytes
  std::string out_;
};

}  // namespace zqv::json
