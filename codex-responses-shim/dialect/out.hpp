#pragma once
// ResponsesEvents: the writer of one reply's Responses event stream. It owns
// everything that makes the stream well formed for the agent: the response
// and item ids, output indexes, sequence numbers, the exact event objects,
// the closing order and the final items. Translators drive it; the shim takes
// the text with `take_output` and sends it unchanged.
//
//   ResponsesEvents events("model-x");
//   auto msg = events.open_item(OutputItemKind::message, "msg", "", "");
//   events.delta(msg, "Hi");
//   events.completed(false, usage_object(10, 0, 2, 0));
//   send(events.take_output());

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/text_parts.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::shim {

enum class OutputItemKind : std::uint8_t { message = 0, reasoning = 1, function_call = 2 };

struct OutputItem {
  std::string id;
  // Message text, reasoning summary text or call arguments so far, escaped
  // for a JSON string (without its quotes): the closing events repeat it.
  std::string escaped;
  bool only_space = true;                        // function calls: the arguments so far are empty or white space
  std::string call_id;                           // function calls only
  std::string name;                              // function calls only
  std::optional<std::string> encrypted_content;  // reasoning only, when set
  OutputItemKind kind = OutputItemKind::message;
  bool closed = false;

  bool open() const { return !closed; }
};

// The system clock in nanoseconds since the Unix epoch (0 before it).
std::uint64_t nanoseconds_since_epoch();

// One event of a taken output: its length with its blank line, and whether
// it is a message text event the repair pass would hand on as it stands:
// an "event:" line naming its type, one "data:" line, a sequence number and
// every index its type takes, and no call or reasoning item inside.
// Only message text events lend their text (`lent` bytes of `size`); every
// other event is text of the parts' own, in one run.
struct WrittenEvent {
  std::size_t size = 0;
  std::size_t lent = 0;
  bool message_text = false;
};

// The event text written since the last take, and its events in order.
// Long message texts are lent to it: a closed message's text stays valid
// while the writer lives, an open one's only until the writer writes again.
struct WrittenEvents {
  TextParts text;
  std::vector<WrittenEvent> events;
};

// A fresh id: prefix + "_" + nanoseconds since the epoch in lower-case hex +
// a process-wide counter in hex (at least 4 digits). The counter makes ids
// distinct even within one nanosecond and across concurrent replies.
std::string make_id(std::string_view prefix);

// The Responses usage object; cached is capped at input and reasoning at
// output, total is input + output.
json::Value usage_object(std::uint64_t input, std::uint64_t cached, std::uint64_t output, std::uint64_t reasoning);

class ResponsesEvents {
 public:
  // Makes the response id and reads the clock; writes nothing yet.
  explicit ResponsesEvents(std::string model);

  // "response.created" then "response.in_progress", once per reply.
  void created();

  // Appends and announces a new open item; returns its output index.
  // Messages and reasoning pass an empty call id and name.
  std::size_t open_item(OutputItemKind kind, std::string_view id_prefix, std::string_view call_id,
                        std::string_view name);

  // Appends text to an open item and writes its delta event. Ignored for an
  // unknown index, a closed item or empty text. Once the reply has ended
  // (also by failure, which leaves items open) nothing more is written.
  // `needs_no_escapes`: the caller knows the text holds no quote, backslash
  // or control character, so it stands in a JSON string as it is.
  void delta(std::size_t index, std::string_view text, bool needs_no_escapes = false);

  // Closes the item at `index` (its done events) when it is open.
  void close_items(std::size_t index);

  bool is_open(std::size_t index) const;

  // Stores the opaque reasoning payload of an open reasoning item.
  void set_encrypted_content(std::size_t index, std::string text);

  // Ends a reply that ran to its end: closes open items in index order and
  // writes "response.completed", or "response.incomplete" when the upstream
  // stopped at its output limit. Ignored once the reply has ended.
  void completed(bool incomplete, std::optional<json::Value> usage);

  // Ends a failed reply with "response.failed"; open items stay unclosed.
  // Ignored once the reply has ended.
  void failed(std::string_view code, std::string_view message);

  // The event text written since the last take.
  std::string take_output();
  // The same with where each event ends.
  WrittenEvents take_written();

  const std::string& id() const { return id_; }
  const std::string& model() const { return model_; }
  const std::vector<OutputItem>& items() const { return items_; }
  bool finished() const { return finished_; }

 private:
  void push_event(json::Value event);
  void push_delta(OutputItem& item, std::size_t index, std::string_view text, bool needs_no_escapes);
  void begin_event(std::string_view type, bool message_text = false);
  void end_event();
  json::Value response_object(std::string_view status) const;
  // The output so far, the pending lends made views of the texts they lend.
  TextParts take_parts();
  // Room for ending the reply now: the closing events of the open items and
  // the final response with every item.
  std::size_t ending_room() const;

  std::string id_;
  std::string model_;
  std::vector<OutputItem> items_;
  TextParts output_;
  std::vector<WrittenEvent> written_;  // the events of `output_`
  std::size_t event_start_ = 0;        // where the event being written begins
  std::size_t event_lent_start_ = 0;   // the bytes lent before it
  // Texts of open messages that deltas lend: views are taken when the
  // output is, since the text may still grow (and move) until then.
  struct PendingLend {
    std::size_t at;  // in the text held by `output_`
    std::size_t item;
    std::size_t from;
    std::size_t size;
  };
  std::vector<PendingLend> pending_lends_;
  std::size_t pending_lent_ = 0;  // their bytes
  bool message_text_ = false;     // of the event being written
  std::uint64_t created_at_ = 0;
  std::uint64_t sequence_number_ = 0;
  bool created_sent_ = false;
  bool finished_ = false;
};

}  // namespace zqv::shim
