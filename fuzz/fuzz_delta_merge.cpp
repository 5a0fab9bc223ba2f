// The joining of a reply's deltas: whatever the upstream sends, and however
// the pushes and the clock fall, the reader must find the same events in the
// same order, each run of deltas of one part with the very same text (but
// for the halves of characters that have no other half beside them, which
// become U+FFFD), and nothing held at the end.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/delta_merge.hpp"

namespace {

using zqv::shim::DeltaMerge;

// An event as the reader takes it: a delta's part and text (its runs
// joined), or any other event's bytes.
struct Seen {
  std::optional<std::string> key;
  std::string text;
  bool operator==(const Seen&) const = default;
};

// `settle`: each run's text with its halves of characters replaced, as the
// joining writes them.
std::vector<Seen> seen(std::string_view stream, bool settle) {
  std::vector<Seen> out;
  while (!stream.empty()) {
    const std::size_t end = stream.find("\n\n");
    const std::string_view event = stream.substr(0, end);
    stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 2);
    const std::optional<zqv::shim::DeltaEvent> delta =
        end == std::string_view::npos ? std::nullopt : zqv::shim::read_delta_event(event);
    if (delta && !out.empty() && out.back().key == delta->key) {
      out.back().text += delta->text;
    } else if (delta) {
      out.push_back({delta->key, std::string(delta->text)});
    } else {
      out.push_back({std::nullopt, std::string(event) + (end == std::string_view::npos ? "" : "\n\n")});
    }
  }
  if (settle) {
    for (Seen& each : out) {
      std::string repaired;
      if (each.key) each.text = std::string(zqv::shim::whole_characters(each.text, repaired));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte: the events in each push (0: all); the second: the
  // milliseconds between pushes.
  const std::size_t per_push = data[0];
  const std::chrono::milliseconds step(data[1]);
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  DeltaMerge merge(std::chrono::milliseconds(50));
  DeltaMerge::Clock::time_point now{};
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    // Whole events only, as the rewriter writes them; the rest last.
    std::size_t end = at;
    for (std::size_t events = 0; per_push == 0 || events < per_push; ++events) {
      const std::size_t blank = body.find("\n\n", end);
      if (blank == std::string_view::npos) {
        if (end == at) end = body.size();
        break;
      }
      end = blank + 2;
    }
    out += merge.push(zqv::TextParts(std::string(body.substr(at, end - at))), now).flat();
    at = end;
    now += step;
    if (merge.holding() && now >= merge.due()) out += merge.take_due(now);
  }
  out += merge.take(now);
  if (merge.holding() || seen(out, false) != seen(body, true)) {
    std::fprintf(stderr, "in:\n%.*s\nout:\n%s\n", static_cast<int>(body.size()), body.data(), out.c_str());
    std::abort();
  }
  return 0;
}
