/*
 * Translates Telegram records into the hub's wire types and joins album pieces that arrive
 * separately. Most functions here are pure: they read one record or text and return a value, or
 * none when it doesn't fit. The exception is AlbumBuffer, whose pending_ map holds half-joined
 * albums between calls. collect() either hands a message straight back or parks it there, and
 * take_due() must be called repeatedly with later times to get parked albums out, because nothing
 * here runs a timer.
 */
#include "zqv-gateway/telegram/updates.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::gateway::telegram {
namespace {

// The text up to its first white space, and what follows that space.
std::pair<std::string_view, std::optional<std::string_view>> split_first_word(std::string_view text) {
  // Steps by whole decoded characters, so white space beyond ASCII is found and no character is
  // cut in half. Both results are views into the caller's text.
  for (std::size_t pos = 0; pos < text.size();) {
    text::DecodedChar c = text::decode_at(text, pos);
    if (text::is_white_space(c.code_point)) return {text.substr(0, pos), text.substr(pos + c.length)};
    pos += c.length;
  }
  return {text, std::nullopt};
}

bool is_part_text(const wire::Part& part) { return std::holds_alternative<wire::TextPart>(part); }

}  // namespace

wire::ChatRef telegram_chat_ref(std::string_view account, const Chat& chat) {
  return {"telegram", std::string(account), std::to_string(chat.id),
          chat.type == "private" ? wire::ChatKind::dm : wire::ChatKind::group, std::nullopt};
}

wire::Sender telegram_sender(const User& user) {
  std::string display = user.first_name;
  if (user.last_name) display += " " + *user.last_name;
  if (user.username) display += " (@" + *user.username + ")";
  return {std::to_string(user.id), std::move(display), user.language_code};
}

std::optional<wire::Command> parse_telegram_command(std::string_view text, std::string_view bot_username) {
  while (bot_username.starts_with('@')) bot_username.remove_prefix(1);
  auto [word, rest] = split_first_word(text::trim(text));
  if (!word.starts_with('/')) return std::nullopt;
  std::string_view name = word.substr(1);
  if (auto at = name.find('@'); at != std::string_view::npos) {
    // A command addressed to another bot counts as no command. With "@this_bot" as the username,
    // "/Status@This_Bot" matches and "/status@other" doesn't.
    if (text::ascii_lower(name.substr(at + 1)) != text::ascii_lower(bot_username)) return std::nullopt;
    name = name.substr(0, at);
  }
  const std::string lowered = text::ascii_lower(name);
  // Text after these commands is ignored, so "/new hello" still gives NewCommand.
  if (lowered == "new") return wire::NewCommand{};
  if (lowered == "stop") return wire::StopCommand{};
  if (lowered == "resume") return wire::ResumeCommand{};
  if (lowered == "status") return wire::StatusCommand{};
  if (lowered == "help") return wire::HelpCommand{};
  if (lowered == "start") {
    // "/start" and "/start" followed by blanks both leave the payload unset. Only the command name
    // was lowered, so the payload keeps its case.
    std::optional<std::string> payload;
    if (rest) {
      std::string_view trimmed = text::trim(*rest);
      if (!trimmed.empty()) payload = std::string(trimmed);
    }
    return wire::StartCommand{std::move(payload)};
  }
  return std::nullopt;
}

std::optional<wire::Callback> telegram_callback(std::string_view account, const CallbackQuery& query) {
  if (!query.message || !query.data) return std::nullopt;
  const std::string& data = *query.data;
  // Splits at the first colon only: "abc:x:y" gives "abc" and "x:y".
  const auto colon = data.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return wire::Callback{telegram_chat_ref(account, query.message->chat), telegram_sender(query.from),
                        data.substr(0, colon), data.substr(colon + 1)};
}

std::optional<std::size_t> choose_photo_size(const std::vector<PhotoSize>& sizes, std::uint64_t limit) {
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // A size that doesn't state its file size stays in the running, so the chosen photo isn't
    // guaranteed to fit the limit.
    if (sizes[i].file_size && *sizes[i].file_size > limit) continue;
    // Widened before multiplying, so the product can't wrap in a narrower type.
    const std::uint64_t area = std::uint64_t{sizes[i].width} * sizes[i].height;
    if (!best || area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

std::vector<std::string> presence_kinds(const Message& message) {
  std::vector<std::string> kinds;
  const std::array<std::pair<const Presence*, const char*>, 6> flags = {{{&message.video, "video"},
                                                                         {&message.video_note, "videoNote"},
                                                                         {&message.animation, "animation"},
                                                                         {&message.location, "location"},
                                                                         {&message.contact, "contact"},
                                                                         {&message.poll, "poll"}}};
  for (const auto& [flag, kind] : flags) {
    if (flag->has_value()) kinds.emplace_back(kind);
  }
  return kinds;
}

std::optional<wire::Inbound> AlbumBuffer::collect(const std::optional<std::string>& group, wire::Inbound message,
                                                  Clock::time_point now) {
  if (!group) return message;
  // Account and chat are part of the key, so equal group ids in different chats stay separate
  // albums.
  const std::string key = message.chat.account + ":" + message.chat.chat + ":" + *group;
  auto found = pending_.find(key);
  if (found == pending_.end()) {
    pending_.emplace(key, std::make_pair(std::move(message), now));
    return std::nullopt;
  }
  // Only the parts of a later piece are kept; the sender, chat and other fields remain those of
  // the first piece.
  auto& parts = found->second.first.parts;
  // Captions first: the new texts go after the leading texts, the rest at the end.
  auto leading_end = std::find_if_not(parts.begin(), parts.end(), is_part_text);
  // With [A, photo1] pending, a piece [photo2, B] gives [A, B, photo1, photo2].
  std::vector<wire::Part> texts, others;
  for (auto& part : message.parts) (is_part_text(part) ? texts : others).push_back(std::move(part));
  // Must be the first change to parts, since inserting can invalidate leading_end.
  parts.insert(leading_end, std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  parts.insert(parts.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  // Restarts the wait: pieces at 0, 1000 and 2000 ms make the album due at 3500 ms.
  found->second.second = now;
  return std::nullopt;
}

std::vector<wire::Inbound> AlbumBuffer::take_due(Clock::time_point now) {
  std::vector<wire::Inbound> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Albums come out in key order, not in order of arrival.
    if (now - it->second.second >= kAlbumQuiet) {
      due.push_back(std::move(it->second.first));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

std::vector<CommandMenu> telegram_command_menus(const wire::Strings& strings, const std::optional<std::string>& lang) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCommands = {{
      {"new", "Start a new conversation"},
      {"resume", "Continue a recent conversation"},
      {"stop", "Stop the reply in progress"},
      {"status", "What the assistant is doing"},
      {"help", "What you can do here"},
  }};
  // Falls back to the built-in English for each missing description, so the default menu is
  // complete even when strings is empty.
  auto menu = [&](std::string_view language, std::optional<std::string> code) {
    CommandMenu made{{}, std::move(code)};
    const auto texts = strings.find(std::string(language));
    for (const auto& [command, fallback] : kCommands) {
      std::string description(fallback);
      if (texts != strings.end()) {
        auto found = texts->second.find("gateway.command." + std::string(command));
        if (found != texts->second.end()) description = found->second;
      }
      made.commands.emplace_back(std::string(command), std::move(description));
    }
    return made;
  };
  std::vector<CommandMenu> menus{menu("en", std::nullopt)};
  for (const char* code : {"ja", "ko"}) {
    if (strings.contains(code)) menus.push_back(menu(code, std::string(code)));
  }
  // Telegram gets a single "zh" menu, and lang only picks its script. Any value but "zh-Hans", or
  // none, means "zh-Hant"; if the picked script has no texts, the menu is left out.
  const char* chinese = lang == "zh-Hans" ? "zh-Hans" : "zh-Hant";
  if (strings.contains(chinese)) menus.push_back(menu(chinese, std::string("zh")));
  return menus;
}

}  // namespace zqv::gateway::telegram
