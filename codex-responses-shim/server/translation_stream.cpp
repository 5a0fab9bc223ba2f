#include "codex-responses-shim/server/detail/translation_stream.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::shim {

TranslationStream::TranslationStream(http::ResponseStream upstream, std::optional<ReplyTranslator> translator,
                                     ReplyContext context, ModelSlot slot, std::uint64_t request,
                                     std::shared_ptr<ShimState> state)
    : slot_(std::move(slot)),
      state_(std::move(state)),
      request_(request),
      status_(upstream.status()),
      upstream_(std::move(upstream)),
      translator_(std::move(translator)),
      rewriter_(std::move(context.rewrites), context.rules.repair_switches()),
      prompt_cache_key_(context.prompt_cache_key),
      conversation_(std::move(context.prompt_cache_key)),
      request_size_(context.request_size),
      usage_(std::move(context.usage)) {
  rewriter_.set_reasoning_key(std::move(context.reasoning_prefix_model));
  rewriter_.set_escalation(std::move(context.network));
}

TranslationStream::~TranslationStream() { finish_translation(); }

namespace {

// Where the first event of a chunk ends, when more follows it.
std::optional<std::size_t> first_event_end(std::string_view chunk) {
  const std::size_t blank = chunk.find("\n\n");
  if (blank == std::string_view::npos || blank + 2 == chunk.size()) return std::nullopt;
  return blank + 2;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> TranslationStream::next() {
  auto parts = co_await next_parts();
  if (!parts) co_return fail(std::move(parts).error());
  if (!*parts) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(**parts).take_flat());
}

boost::asio::awaitable<Result<std::optional<TextParts>>> TranslationStream::next_parts() {
  if (failure_) co_return fail(*std::exchange(failure_, std::nullopt));
  if (ended_) co_return std::optional<TextParts>();
  if (!held_back_.empty()) {
    TextParts out = end_if_failed(merged(translate(std::exchange(held_back_, std::string()))));
    if (!out.empty() || ended_) co_return std::optional<TextParts>(std::move(out));
  }
  for (;;) {
    // Deltas held wait for the rest of the reply until their time has
    // come: what the upstream sends meanwhile is read then, in one go. An
    // upstream that sends what it has at once is read a moment at a time
    // instead, so that a rest never holds its reply's end back.
    if (merge_.holding()) {
      if (!hold_timer_) hold_timer_.emplace(co_await boost::asio::this_coro::executor);
      const DeltaMerge::Clock::time_point due = merge_.due();
      const DeltaMerge::Clock::time_point until =
          last_wait_ >= kPacedWait ? due : std::min(due, DeltaMerge::Clock::now() + kBurstRest);
      Result<bool> readable = co_await upstream_.rest_until(until, *hold_timer_);
      if (!readable) {
        // The wait was cancelled (the agent hung up, the shim stops): what
        // is held goes nowhere.
        ended_ = true;
        co_return fail(std::move(readable).error().context("the upstream reply broke off"));
      }
      if (!*readable && until < due) {
        last_wait_ = kPacedWait;  // the burst is over: the rest waits for the run's time
        continue;
      }
      if (!*readable) {
        // A run that was only a cut character keeps it back: nothing goes.
        TextParts run = logged(TextParts(merge_.take_due(DeltaMerge::Clock::now())));
        if (!run.empty()) {
          sent_any_ = true;
          co_return std::optional<TextParts>(std::move(run));
        }
      }
    }
    const DeltaMerge::Clock::time_point asked = DeltaMerge::Clock::now();
    auto piece = co_await upstream_.next();
    last_wait_ = DeltaMerge::Clock::now() - asked;
    if (!piece) {
      ended_ = true;
      Error error = std::move(piece).error().context("the upstream reply broke off");
      // What was held goes before the failure.
      if (!merge_.holding()) co_return fail(std::move(error));
      failure_ = std::move(error);
      co_return std::optional<TextParts>(logged(TextParts(merge_.take(DeltaMerge::Clock::now()))));
    }
    if (!*piece) {
      ended_ = true;
      co_return std::optional<TextParts>(finish_translation());
    }
    std::string chunk = std::move(**piece);
    // Until something has gone out, the first event of a chunk goes on its
    // own: the agent sees the reply start without waiting for the work on
    // the rest of what arrived with it.
    if (!sent_any_) {
      if (const auto end = first_event_end(chunk)) {
        held_back_ = chunk.substr(*end);
        chunk.resize(*end);
      }
    }
    // A chunk that completes no event gives nothing to send: read on.
    TextParts out = merged(translate(std::move(chunk)));
    if (out.empty() && !held_back_.empty()) out = merged(translate(std::exchange(held_back_, std::string())));
    out = end_if_failed(std::move(out));
    if (!out.empty()) {
      sent_any_ = true;
      co_return std::optional<TextParts>(std::move(out));
    }
    if (ended_) co_return std::optional<TextParts>();
  }
}

TextParts TranslationStream::merged(TextParts events) {
  return logged(merge_.push(std::move(events), DeltaMerge::Clock::now()));
}

TextParts TranslationStream::logged(TextParts out) {
  if (state_->log().on()) out.each([&](std::string_view part) { out_log_ += part; });
  return out;
}

TextParts TranslationStream::end_if_failed(TextParts out) {
  if (!rewriter_.ended() && !unread_ && !(translator_ && translator_->overlong())) return out;
  // The upstream's error, an event too long to hold or one that couldn't be
  // read ended the reply; what it sends after is not read.
  ended_ = true;
  held_back_.clear();
  out.append(finish_translation());
  return out;
}

TextParts TranslationStream::translate(std::string chunk) {
  if (state_->log().on()) upstream_log_ += chunk;
  // The pieces are handed on, not copied, where the events pass as they came.
  TextParts out =
      translator_ ? rewriter_.push(translator_->push_events(chunk)) : TextParts(rewriter_.push(std::move(chunk)));
  publish_stream_reports();
  if (auto unread = translator_ ? translator_->take_unread() : std::nullopt) {
    unread_ = true;
    log::write(fmt::format("[shim #{}] ", request_),
               "upstream {} sent a piece of its reply that couldn't be read ({}): {}", status_, unread->why,
               text::one_line_clipped(text::to_valid_utf8(unread->start), 300));
  }
  if (auto error = rewriter_.take_stream_error()) {
    log::write(fmt::format("[shim #{}] ", request_), "upstream {} ended its stream with an error ({}): {}", status_,
               error->type.empty() ? "no type" : error->type, text::one_line_clipped(error->message, 400));
  }
  return out;
}

TextParts TranslationStream::finish_translation() {
  if (finished_) return {};
  finished_ = true;
  TextParts closing;
  if (translator_) closing = rewriter_.push(translator_->finish_events());
  closing.own() += rewriter_.flush_remainder();
  // Nothing is held past the reply's end.
  TextParts text = merge_.push(std::move(closing), DeltaMerge::Clock::now());
  text.own() += merge_.take(DeltaMerge::Clock::now());
  publish_stream_reports();
  if (reading_) state_->end_reading(request_);

  const RequestLog& log = state_->log();
  if (log.on()) {
    text.each([&](std::string_view part) { out_log_ += part; });
    log.write(request_, "response-upstream.sse", upstream_log_);
    log.write(request_, "response-out.sse", out_log_);
  }
  const RepairCounts& counts = rewriter_.counts();
  state_->stats().add(counts);
  // The reply side of the rewrite trail: a debug line, as the request side's.
  if (log.on()) {
    log::write(
        fmt::format("[shim #{}] ", request_),
        "rule7 calls_unflattened={} | rule2 calls_converted={} deltas_dropped={} | rule8 reasoning_indexes_added={}{}",
        counts.calls_unflattened, counts.custom_calls_converted, counts.argument_deltas_dropped,
        counts.reasoning_indexes_added, counts.escalations_dropped > 0 ? " | rule17 ran fetches in the sandbox" : "");
  }
  return text;
}

void TranslationStream::publish_stream_reports() {
  if (auto progress = rewriter_.take_prompt_progress()) {
    // What is left to read of what the server didn't have; done once it is all read.
    const std::uint64_t total = progress->total > progress->cache ? progress->total - progress->cache : 0;
    const std::uint64_t done = progress->processed > progress->cache ? progress->processed - progress->cache : 0;
    if (done < total) {
      state_->report_reading(request_, PromptReading{conversation_, done, total});
      reading_ = true;
    } else if (reading_) {
      state_->end_reading(request_);
      reading_ = false;
    }
  }
  if (auto timings = rewriter_.take_timings()) state_->stats().set_last_timings(std::move(*timings));
  if (auto tokens = rewriter_.take_reported_input_tokens()) {
    // One ratio per reply: a second final response doesn't count again.
    if (prompt_cache_key_) {
      state_->record_token_ratio(*prompt_cache_key_, request_size_, *tokens);
      prompt_cache_key_.reset();
    }
  }
  if (auto usage = rewriter_.take_timings_usage()) state_->report_usage(request_, usage_, *usage);
}

}  // namespace zqv::shim
