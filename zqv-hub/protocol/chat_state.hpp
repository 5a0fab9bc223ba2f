#pragma once
// The hub's lasting memory of the chat apps ("gateway/state.json"): the
// paired owners, which chat is bound to which conversation, the
// conversations that stay on the computer, the channels that may not resume
// the computer's conversations, the hand-overs, and the chat messages
// already handled. One record, owned by the chat router.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-hub/protocol/gateway_wire.hpp"

namespace zqv::hub {

using wire::ChatRef;

// Most message keys kept in `seen`, and most hand-overs kept per channel.
inline constexpr std::size_t kSeenLimit = 1000;
inline constexpr std::size_t kSentLimit = 50;

struct Owner {
  std::string channel;
  std::string user;     // the sender id the gateway reports
  std::string display;  // the name at pairing
  std::int64_t paired_at_ms = 0;
  std::optional<ChatRef> chat;      // where the owner last wrote from
  std::optional<std::string> lang;  // normalized language last seen
  friend bool operator==(const Owner&, const Owner&) = default;
};
inline json::Fields<Owner> describe(json::Tag<Owner>) {
  return json::Fields<Owner>("Owner")
      .req("channel", &Owner::channel)
      .req("user", &Owner::user)
      .req("display", &Owner::display)
      .req("pairedAtMs", &Owner::paired_at_ms)
      .def("chat", &Owner::chat, json::omit_none)
      .def("lang", &Owner::lang, json::omit_none);
}

struct Binding {
  ChatRef chat;
  std::string thread;
  std::uint64_t images = 0;  // images this chat has passed into the thread
  friend bool operator==(const Binding&, const Binding&) = default;
};
inline json::Fields<Binding> describe(json::Tag<Binding>) {
  return json::Fields<Binding>("Binding")
      .req("chat", &Binding::chat)
      .req("thread", &Binding::thread)
      .def("images", &Binding::images);
}

struct ReachableOwner {
  std::string channel;
  std::string user;
  std::string display;
  friend bool operator==(const ReachableOwner&, const ReachableOwner&) = default;
};
inline json::Fields<ReachableOwner> describe(json::Tag<ReachableOwner>) {
  return json::Fields<ReachableOwner>("ReachableOwner")
      .req("channel", &ReachableOwner::channel)
      .req("user", &ReachableOwner::user)
      .req("display", &ReachableOwner::display);
}

// What the front end sees of the store: who can reach which conversation.
struct Reachability {
  std::map<std::string, std::vector<std::string>> bound;  // thread -> distinct channels
  std::vector<std::string> private_threads;
  std::vector<ReachableOwner> reachable;  // owners whose chat is known
  // The conversations the chat router holds open in the running agent (the
  // router's, not the store's): the agent gives such a conversation one
  // configuration, and so the window's tools ask there as a chat's do.
  std::vector<std::string> held;
  friend bool operator==(const Reachability&, const Reachability&) = default;
};
inline json::Fields<Reachability> describe(json::Tag<Reachability>) {
  return json::Fields<Reachability>("Reachability")
      .req("bound", &Reachability::bound)
      .req("private", &Reachability::private_threads)
      .req("reachable", &Reachability::reachable)
      .req("held", &Reachability::held);
}

struct State {
  std::vector<Owner> owners;
  std::vector<Binding> bindings;
  std::vector<std::string> private_threads;
  std::vector<std::string> chats_only;                   // channels that may resume only chat conversations
  std::map<std::string, std::vector<std::string>> sent;  // channel -> handed-over threads, oldest first
  std::vector<std::string> seen;                         // handled message keys, oldest first

  // Appends a new key (dropping the oldest beyond 1000); false when known.
  bool mark_seen(std::string_view key);
  // Replaces the chat's binding, appending the new one at the end.
  void bind(const ChatRef& chat, std::string_view thread, std::uint64_t images);
  // Records where the owner (channel of `chat`, `user`) wrote from; true
  // when the chat or language changed (or the owner had none).
  bool note_owner_chat(const ChatRef& chat, std::string_view user, std::string_view lang);
  void remember_sent(std::string_view channel, std::string_view thread);
  bool was_sent(std::string_view channel, std::string_view thread) const;
  Reachability reachability() const;

  Binding* binding_of(const ChatRef& chat);
  const Binding* binding_of(const ChatRef& chat) const;
  const Owner* owner(std::string_view channel, std::string_view user) const;
  bool is_private(std::string_view thread) const;

  friend bool operator==(const State&, const State&) = default;
};
inline json::Fields<State> describe(json::Tag<State>) {
  return json::Fields<State>("State")
      .def("owners", &State::owners)
      .def("bindings", &State::bindings)
      .def("private", &State::private_threads)
      .def("chatsOnly", &State::chats_only)
      .def("sent", &State::sent)
      .def("seen", &State::seen);
}

// The file's text (indented) and its reader.
std::string state_text(const State& state);
Result<State> parse_state(std::string_view text);

}  // namespace zqv::hub
