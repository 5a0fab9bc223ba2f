// The shim's per-reply translation work without any networking: the same
// streams the fake upstream sends (1,000 small text deltas, one 200 KB
// delta), in the pieces the HTTP client hands over, through the
// chat-completions translator and the Responses repair pass as a streamed
// reply goes through them. Shows where the CPU time of bench_shim goes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "codex-responses-shim/dialect/dialect.hpp"
#include "codex-responses-shim/dialect/passthrough.hpp"

namespace {

using namespace zqv::shim;

constexpr std::size_t piece_size = 256 * 1024;  // what the shim takes from its upstream at most per read

// A plain letter needs no JSON escaping, so the text can be put between quotes as it is.
std::string big_text() { return std::string(200 * 1024, 'y'); }

// Written as Python's json.dumps writes them, like the fake upstream.
std::string responses_stream(int count, bool big) {
  // text gathers each delta, so that the finished item repeats exactly what was streamed.
  std::string text, out;
  // Writes one server-sent event. The type appears twice, on the event line and inside the JSON;
  // data holds the remaining fields without the outer braces, and the empty line ends the event.
  auto event = [&](std::string_view type, const std::string& data) {
    out += "event: ";
    out += type;
    out += "\ndata: {\"type\": \"";
    out += type;
    out += "\", ";
    out += data;
    out += "}\n\n";
  };
  event("response.created",
        R"("response": {"id": "resp_fake1", "object": "response", "status": "in_progress", "output": []})");
  event(
      "response.output_item.added",
      R"("output_index": 0, "item": {"type": "message", "id": "msg_fake1", "role": "assistant", "status": "in_progress", "content": []})");
  auto delta = [&](const std::string& piece) {
    text += piece;
    event("response.output_text.delta",
          R"("item_id": "msg_fake1", "output_index": 0, "content_index": 0, "delta": ")" + piece + "\"");
  };
  for (int i = 0; i < count; ++i) delta("x");
  if (big) delta(big_text());
  // This item goes into both closing events. The 200 KB text is therefore in the big stream three
  // times, over 600 KB in all.
  const std::string item =
      R"({"type": "message", "id": "msg_fake1", "role": "assistant", "status": "completed", "content": [{"type": "output_text", "text": ")" +
      text + R"(", "annotations": []}]})";
  event("response.output_item.done", R"("output_index": 0, "item": )" + item);
  event("response.completed",
        R"("response": {"id": "resp_fake1", "object": "response", "status": "completed", "output": [)" + item +
            R"(], "usage": {"input_tokens": 42, "output_tokens": 7, "total_tokens": 49}})");
  return out;
}

std::string chat_stream(int count, bool big) {
  // Ends right where the delta's value belongs, so each chunk only adds that value and closes the
  // brackets.
  const std::string head =
      R"(data: {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": "m", "choices": [{"index": 0, "delta": )";
  std::string out = head + R"({"role": "assistant", "content": null}, "finish_reason": null}]})"
                           "\n\n";
  auto delta = [&](const std::string& piece) {
    out += head + R"({"content": ")" + piece +
           R"("}, "finish_reason": null}]})"
           "\n\n";
  };
  for (int i = 0; i < count; ++i) delta("x");
  if (big) delta(big_text());
  // The last chunk has an empty delta and carries the finish reason and the usage; the [DONE] line
  // then ends the stream.
  out += head +
         R"({}, "finish_reason": "stop"}], "usage": {"prompt_tokens": 42, "completion_tokens": 7, "total_tokens": 49}})"
         "\n\n";
  out += "data: [DONE]\n\n";
  return out;
}

// Runs the input through as one reply per iteration. The stream is built by the caller, so making
// it isn't timed.
void translate(benchmark::State& state, Dialect dialect, const std::string& input) {
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    // Both objects are new for each iteration, so no reply starts with what the one before left
    // behind. Without a translator the pieces go straight to the repair pass.
    std::optional<ReplyTranslator> translator = new_reply_translator(dialect, TranslationContext{"m", 0});
    ResponsesPassthrough pass({}, RepairSwitches{});
    // The two small streams and the big chat stream fit in one piece; the big Responses stream
    // takes three, so its events are cut in the middle.
    for (std::size_t at = 0; at < input.size(); at += piece_size) {
      // A view into input, not a copy; substr shortens the last piece to what is left.
      const std::string_view piece = std::string_view(input).substr(at, piece_size);
      out_bytes += translator ? pass.push(translator->push_events(piece)).size() : pass.push(piece).size();
    }
    // The order matters: the translator's closing events have to go through the pass before the
    // pass gives up its remainder.
    if (translator) out_bytes += pass.push(translator->finish_events()).size();
    out_bytes += pass.flush_remainder().size();
    benchmark::DoNotOptimize(out_bytes);
  }
  // Counts the bytes that went in, not those that came out, so the rate is independent of how much
  // the translation adds.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ResponsesSmallEvents(benchmark::State& state) {
  translate(state, Dialect::responses, responses_stream(1000, false));
}
void BM_ResponsesBigEvent(benchmark::State& state) { translate(state, Dialect::responses, responses_stream(0, true)); }
void BM_ChatSmallEvents(benchmark::State& state) { translate(state, Dialect::chat, chat_stream(1000, false)); }
void BM_ChatBigEvent(benchmark::State& state) { translate(state, Dialect::chat, chat_stream(0, true)); }

BENCHMARK(BM_ResponsesSmallEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResponsesBigEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSmallEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatBigEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
