#pragma once
// The body of a streamed reply: reads the upstream's event stream as it
// comes, translates it (chat-completions, Messages) and repairs it into the
// Responses events the agent reads, chunk by chunk, with the deltas that
// come faster than one per `kDeltaHold` joined (DeltaMerge): while deltas
// are held, the upstream's body rests unread until their time, so that a
// model's tokens are read a batch at a time, not each with a wake-up of its
// own, and an event that comes meanwhile goes then. At the end it writes the
// request's log files, counts the repairs and prints the summary line. It
// holds the request's model slot until it is dropped, so the slot is taken
// exactly as long as the reply is being produced.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codex-responses-shim/dialect/delta_merge.hpp"
#include "codex-responses-shim/dialect/dialect.hpp"
#include "codex-responses-shim/dialect/passthrough.hpp"
#include "codex-responses-shim/server/detail/reply_context.hpp"
#include "codex-responses-shim/server/slots.hpp"
#include "zqv-core/http/body_stream.hpp"
#include "zqv-core/http/client.hpp"

namespace zqv::shim {

class ShimState;

// The longest a delta waits for the ones after it, from the time the deltas
// before it went. Each event the agent reads costs it, the window's relay
// and the page a round of work; one for each token took most of the app's
// processor time beside a local model. The longest of the three holds of a
// streamed word, which are set beside one another in docs/architecture.md
// ("The holds of a streamed word").
inline constexpr std::chrono::milliseconds kDeltaHold{50};
// An upstream whose last piece the reader waited this long for writes at a
// model's pace: while deltas are held, its body rests until their time. One
// that sends faster (what it has, all at once) rests `kBurstRest` at a
// time, since a rest until the run's time would hold the reply's end back
// by as much.
inline constexpr std::chrono::milliseconds kPacedWait{1};
inline constexpr std::chrono::milliseconds kBurstRest{1};

class TranslationStream final : public http::BodySource {
 public:
  TranslationStream(http::ResponseStream upstream, std::optional<ReplyTranslator> translator, ReplyContext context,
                    ModelSlot slot, std::uint64_t request, std::shared_ptr<ShimState> state);
  // Finishes (logs, counters, summary) if that hasn't happened, then lets go
  // of the upstream connection and the slot.
  ~TranslationStream() override;

  boost::asio::awaitable<Result<std::optional<std::string>>> next() override;
  // Long texts of the translator's are lent to the pieces.
  boost::asio::awaitable<Result<std::optional<TextParts>>> next_parts() override;

 private:
  TextParts translate(std::string chunk);
  // The deltas of `events` joined with those held (DeltaMerge::push), now,
  // and logged.
  TextParts merged(TextParts events);
  // `out` added to the request's log of what the agent was sent.
  TextParts logged(TextParts out);

  // Once the upstream's error or an overlong event has ended the reply: the
  // closing text added, and no more reading.
  TextParts end_if_failed(TextParts out);
  // The reply's closing text, with the deltas still held ahead of it; the
  // request's logs written.
  TextParts finish_translation();
  void publish_stream_reports();

  ModelSlot slot_;  // declared first: released after the upstream is closed
  std::shared_ptr<ShimState> state_;
  std::uint64_t request_;
  int status_;
  http::ResponseStream upstream_;
  std::optional<ReplyTranslator> translator_;
  ResponsesPassthrough rewriter_;
  std::optional<std::string> prompt_cache_key_;  // taken when the token ratio is recorded
  std::string conversation_;                     // the prompt cache key, for the reading progress
  bool reading_ = false;                         // a reading progress is published
  std::uint64_t request_size_;
  UsageEvent usage_;
  std::string upstream_log_;
  std::string out_log_;
  std::string held_back_;  // the rest of a chunk whose first event went out alone
  DeltaMerge merge_{kDeltaHold};
  std::optional<boost::asio::steady_timer> hold_timer_;  // made on the reader's executor at its first wait
  DeltaMerge::Clock::duration last_wait_{};              // how long the reader waited for the last piece
  std::optional<Error> failure_;                         // the upstream's, sent after the deltas held when it came
  bool sent_any_ = false;
  bool unread_ = false;  // the translator met a piece it couldn't read: the reply has failed
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace zqv::shim
