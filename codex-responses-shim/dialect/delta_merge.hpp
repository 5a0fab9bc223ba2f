#pragma once
// DeltaMerge: consecutive deltas of one item's part (a message's text, a
// reasoning text or summary, a call's arguments) joined into one event, so
// that the agent, and everything that shows its work after it, handles a few
// events a second instead of one for each token the model writes.
//
// It takes the repaired events of a reply as they come and holds the run of
// deltas at their end. A delta of the same item and part joins it; any other
// event (another item's or part's delta too) sends it first. On the times it
// is given, the held run goes once `hold` has passed since a run last went:
// a delta after a quiet moment goes at once, and while deltas come faster
// they go joined, one event per `hold`.
//
//   DeltaMerge merge(50ms);
//   send(merge.push(events, now));     // whole events, each with its blank line
//   when merge.due() passes:   send(merge.take(now));
//   at the stream's end:       send(merge.take(now));
//
// The joined event is the last delta's event with the run's texts, written
// as they came, in its "delta": the text the agent gathers is the same byte
// for byte, and the sequence number is the one of the run's last delta.
// But no event's text ends or begins inside a character, which the agent
// would refuse with the whole event: a server may cut one between two
// deltas (the halves of an escaped UTF-16 pair, the bytes of a UTF-8
// sequence). A run that goes on time keeps such a cut back for the next
// delta of its part; a half that never meets its other half goes as U+FFFD.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/text_parts.hpp"

namespace zqv::shim {

// A delta event split around its text. Only a delta that carries nothing
// else to join counts: an optional "event:" line and one "data:" line whose
// object has a "type" naming a delta and a string "delta". Its `key` is
// every other member, in order, which two deltas of one run share, but for
// the sequence number and the "obfuscation" a hosted service pads each
// delta with (a joined event keeps its last delta's).
struct DeltaEvent {
  std::string_view head;  // the event up to the text of its "delta"
  std::string_view text;  // that text, escaped as it stands between its quotes
  std::string_view tail;  // the rest, from the text's closing quote
  std::string key;
};
std::optional<DeltaEvent> read_delta_event(std::string_view event);

class DeltaMerge {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeltaMerge(Clock::duration hold) : hold_(hold) {}

  // `events` (whole events) less the run of deltas they end with, which is
  // held: joined with the run held before when it continues it, which goes
  // ahead of them otherwise. The held run goes along when its time has come
  // by `now`. A text with lent parts passes whole, after what is held.
  TextParts push(TextParts events, Clock::time_point now);
  // The held run as one event ("" when nothing is held), and a cut
  // character kept back: for the stream's end, or another event.
  std::string take(Clock::time_point now);
  // The held run once its time has come: a character its end cuts stays
  // back for the deltas that may follow.
  std::string take_due(Clock::time_point now);

  // A run waits for its time (a cut character kept back doesn't).
  bool holding() const { return held_.has_value(); }
  // When the held run is to go; meaningful while holding.
  Clock::time_point due() const { return last_sent_ + hold_; }

 private:
  struct Run {
    std::string key;
    std::string head;  // the last delta's event up to its text
    std::string text;  // the run's texts
    std::string tail;  // the last delta's event after its text
  };
  void hold(const DeltaEvent& delta, std::string& out, Clock::time_point now);
  // `more`: deltas of the run's part may follow, so a cut at its end stays.
  void send_held(std::string& out, Clock::time_point now, bool more = false);
  void send(const Run& run, std::string& out, Clock::time_point now);

  Clock::duration hold_;
  Clock::time_point last_sent_ = Clock::time_point::min();
  std::optional<Run> held_;
  // The cut character at the end of a run that went, as the last delta's
  // event; never held together with a run.
  std::optional<Run> cut_;
};

// A delta's text (as written between its quotes) with every half of an
// escaped pair that has no other half beside it written as "\ufffd" and
// every byte that isn't UTF-8 as U+FFFD: a view of `text` when it has none,
// else of `repaired`.
std::string_view whole_characters(std::string_view text, std::string& repaired);
// How many bytes at the end of such a text begin a character they don't
// finish: a leading surrogate's escape, or the front of a UTF-8 sequence.
std::size_t cut_at_end(std::string_view text);

}  // namespace zqv::shim
