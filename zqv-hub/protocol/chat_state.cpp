/*
 * Updates and searches the chat record by scanning its vectors, and turns it to and from JSON
 * text. In `seen` and in each `sent` list position means age: new entries go on at the end and
 * drop_oldest trims the front. Lookups answer a missing chat, owner or channel with false or a
 * null pointer and add nothing. Nothing here locks or saves the record.
 */
#include "zqv-hub/protocol/chat_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "zqv-core/base/log.hpp"

namespace zqv::hub {
namespace {

template <class T>
void drop_oldest(std::vector<T>& queue, std::size_t limit) {
  // The test also keeps the unsigned subtraction from wrapping. With 1001 keys and a limit of
  // 1000, one is erased from the front.
  if (queue.size() > limit)
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - limit));
}

}  // namespace

bool State::mark_seen(std::string_view key) {
  // A known key keeps its place, so it ages from its first sighting: once 1000 newer keys have
  // come in it is forgotten and would count as new.
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
  seen.emplace_back(key);
  drop_oldest(seen, kSeenLimit);
  return true;
}

void State::bind(const ChatRef& chat, std::string_view thread, std::uint64_t images) {
  std::erase_if(bindings, [&](const Binding& b) { return b.chat == chat; });
  bindings.push_back({chat, std::string(thread), images});
}

bool State::note_owner_chat(const ChatRef& chat, std::string_view user, std::string_view lang) {
  auto found = std::find_if(owners.begin(), owners.end(),
                            [&](const Owner& o) { return o.channel == chat.channel && o.user == user; });
  if (found == owners.end()) return false;
  // Compared before the writes below replace the old values. An empty optional differs from any
  // value, even an empty text.
  const bool changed = found->chat != chat || found->lang != lang;
  found->chat = chat;
  found->lang = std::string(lang);
  return changed;
}

void State::remember_sent(std::string_view channel, std::string_view thread) {
  auto& queue = sent[std::string(channel)];
  // A repeated hand-over moves to the end instead of taking a second place: [a, b] with a sent
  // again becomes [b, a].
  std::erase(queue, thread);
  queue.emplace_back(thread);
  drop_oldest(queue, kSentLimit);
}

bool State::was_sent(std::string_view channel, std::string_view thread) const {
  auto queue = sent.find(std::string(channel));
  return queue != sent.end() && std::find(queue->second.begin(), queue->second.end(), thread) != queue->second.end();
}

// `held` stays empty here, as the store doesn't know it.
Reachability State::reachability() const {
  Reachability view;
  for (const auto& binding : bindings) {
    auto& channels = view.bound[binding.thread];
    if (std::find(channels.begin(), channels.end(), binding.chat.channel) == channels.end())
      channels.push_back(binding.chat.channel);
  }
  view.private_threads = private_threads;
  for (const auto& owner : owners) {
    if (owner.chat) view.reachable.push_back({owner.channel, owner.user, owner.display});
  }
  return view;
}

// The cast is sound because this object isn't const. The pointer is into `bindings`, so it must
// not be used after a `bind`.
Binding* State::binding_of(const ChatRef& chat) { return const_cast<Binding*>(std::as_const(*this).binding_of(chat)); }

const Binding* State::binding_of(const ChatRef& chat) const {
  auto found = std::find_if(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.chat == chat; });
  return found == bindings.end() ? nullptr : &*found;
}

const Owner* State::owner(std::string_view channel, std::string_view user) const {
  auto found = std::find_if(owners.begin(), owners.end(),
                            [&](const Owner& o) { return o.channel == channel && o.user == user; });
  return found == owners.end() ? nullptr : &*found;
}

bool State::is_private(std::string_view thread) const {
  return std::find(private_threads.begin(), private_threads.end(), thread) != private_threads.end();
}

std::string state_text(const State& state) {
  auto text = json::write_indented(state);
  if (!text) {
    // Texts, numbers, lists and maps only: a failure is a bug.
    log::write("[hub] ", "the chat state serializes: {}", text.error().full_text());
    std::abort();
  }
  return std::move(*text);
}

Result<State> parse_state(std::string_view text) { return json::read<State>(text); }

}  // namespace zqv::hub
