/*
 * Walks a message's parts once and joins what they give into one turn's input. build_turn_input
 * hands image and file parts to a Builder, which applies the limits, saves the bytes through the
 * Inbox and collects notes naming the saved paths. Parts left out and failed saves become reports,
 * so the caller still gets a TurnInput. The text item is made last because it needs the notes from
 * every part.
 */
#include "zqv-hub/protocol/turn_input.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::hub {
namespace {

using Kind = InputReport::Kind;

// Equal reports are kept once, and equality covers all three fields: two audio parts give one
// NoAudio, but unsupported parts of two kinds give two reports.
void add_report(std::vector<InputReport>& reports, Kind kind, std::uint64_t count = 0, std::string part_kind = {}) {
  InputReport report{kind, count, std::move(part_kind)};
  if (std::find(reports.begin(), reports.end(), report) == reports.end()) reports.push_back(std::move(report));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Days since 1970-01-01 to a proleptic Gregorian (year, month).
std::pair<std::int64_t, unsigned> civil_month(std::int64_t days) {
  // Counts from 0000-03-01, so a leap day ends its year. Day 0 becomes 719468: era 4, yoe 369, doy
  // 306, mp 10, so January, which belongs to the next calendar year: 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month};
}

// Working state for one message. It refers to the caller's message and inbox, and build_turn_input
// fills it by position, so the order of the fields matters.
struct Builder {
  const wire::Inbound& message;
  bool images_ok;
  std::uint64_t images_in_conversation;
  Inbox& inbox;
  std::string month;
  std::vector<std::string> texts;
  std::vector<std::string> notes;
  TurnInput out;
  std::uint64_t dropped = 0;

  void image(const wire::Media& media) {
    const std::string_view bytes = media.data.data;
    const MediaKind kind = sniff_media_kind(bytes);
    const auto size = image_size_from_header(bytes);
    // The declared type must match the one sniffed from the bytes. This comes before the vision
    // check, so an unusable image reports ImageRefused even when images_ok is false.
    const bool usable = size && size->width <= kLargestImageSide && size->height <= kLargestImageSide &&
                        is_image_kind(kind) && media.mime == media_type(kind) && bytes.size() <= kLargestChatImage;
    if (!usable) return add_report(out.reports, Kind::ImageRefused);
    if (!images_ok) return add_report(out.reports, Kind::NoVision);
    // Tested before the message's own limit: with 8 images already in the conversation, a fifth
    // usable one reports ThreadFull (4 + 8 = 12) and isn't counted in `dropped`.
    if (out.images_taken + images_in_conversation >= kImagesPerConversation)
      return add_report(out.reports, Kind::ThreadFull);
    if (out.images_taken >= kImagesPerMessage) {
      ++dropped;
      return;
    }
    // Counted and added before the save: if saving fails, the agent still gets the image and only
    // its note is missing, so the numbers in later notes still match the images' order.
    ++out.images_taken;
    out.items.push_back({{"type", "image"},
                         {"url", "data:" + std::string(media_type(kind)) + ";base64," + crypto::base64_encode(bytes)}});
    auto saved = inbox.save(message.chat.channel, month, content_file_name(bytes, media_extension(kind)), bytes);
    if (!saved) return add_report(out.reports, Kind::NotSaved);
    notes.push_back("Image " + std::to_string(out.images_taken) + " is saved at " + *saved + ".");
  }

  void file(const wire::FilePart& part) {
    const std::string_view bytes = part.media.data.data;
    if (bytes.size() > kLargestChatFile) return add_report(out.reports, Kind::FileTooLarge);
    const MediaKind kind = sniff_media_kind(bytes);
    auto saved =
        inbox.save(message.chat.channel, month, content_file_name(bytes, extension_for(kind, part.name)), bytes);
    if (!saved) return add_report(out.reports, Kind::NotSaved);
    notes.push_back("The user sent a file, saved at " + *saved + " (\"" + display_file_name(part.name) + "\", " +
                    std::string(media_type(kind)) + ", " + size_text(bytes.size()) + ").");
  }
};

}  // namespace

std::string_view report_key(InputReport::Kind kind) {
  // Indexed by the enum's value, so the keys must stay in the order of InputReport::Kind.
  static constexpr std::array<std::string_view, 8> kKeys = {"gateway.notice.noVision",   "gateway.notice.tooManyImages",
                                                            "gateway.notice.threadFull", "gateway.notice.imageRefused",
                                                            "gateway.notice.noAudio",    "gateway.notice.fileTooLarge",
                                                            "gateway.notice.notSaved",   "gateway.notice.unsupported"};
  return kKeys[static_cast<std::size_t>(kind)];
}

TurnInput build_turn_input(const wire::Inbound& message, bool images_ok, std::uint64_t images_in_conversation,
                           Inbox& inbox) {
  Builder b{message, images_ok, images_in_conversation, inbox, month_folder(message.at_ms), {}, {}, {}, 0};
  for (const auto& part : message.parts) {
    if (const auto* text = std::get_if<wire::TextPart>(&part)) {
      b.texts.push_back(text->text);
    } else if (std::holds_alternative<wire::AudioPart>(part)) {
      add_report(b.out.reports, Kind::NoAudio);
    } else if (const auto* unsupported = std::get_if<wire::UnsupportedPart>(&part)) {
      add_report(b.out.reports, Kind::Unsupported, 0, unsupported->kind);
    } else if (const auto* image = std::get_if<wire::ImagePart>(&part)) {
      b.image(image->media);
    } else if (const auto* file = std::get_if<wire::FilePart>(&part)) {
      b.file(*file);
    }
  }
  // Reported after the loop, when the count is final: six usable images in a new conversation give
  // one report with count 2.
  if (b.dropped > 0) add_report(b.out.reports, Kind::TooManyImages, b.dropped);
  std::string text;
  for (const auto* list : {&b.texts, &b.notes}) {
    for (const auto& piece : *list) {
      if (!text.empty()) text += "\n\n";
      text += piece;
    }
  }
  // Goes in front of the images already collected. A saved file sent without words still gets this
  // item through its note; a message of only audio yields no items, just a report.
  if (!text.empty())
    b.out.items.insert(b.out.items.begin(),
                       json::Value{{"type", "text"}, {"text", text}, {"text_elements", json::Value::array()}});
  return std::move(b.out);
}

std::string month_folder(std::int64_t at_ms) {
  std::int64_t days = at_ms / 86400000;
  // Division rounds toward zero, so times before 1970 need a step down: -1 ms is day -1, hence
  // "1969-12".
  if (at_ms % 86400000 < 0) --days;
  const auto [year, month] = civil_month(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u", static_cast<long long>(year), month);
  return buffer;
}

std::string channel_folder(std::string_view channel) {
  std::string folder;
  for (char c : channel) {
    // Other characters are dropped, not replaced: "My.Chat/1" becomes "mychat1", so two channels
    // can share a folder.
    if (text::is_ascii_alnum(c) || c == '-') folder.push_back(ascii_lower(c));
  }
  return folder.empty() ? "chat" : folder;
}

std::string content_file_name(std::string_view bytes, std::string_view extension) {
  // Named by content: the same bytes with the same extension get the same name each time they are
  // sent.
  const auto digest = crypto::sha256(bytes);
  return crypto::hex_encode(crypto::digest_bytes(digest)).substr(0, 16) + "." + std::string(extension);
}

std::string extension_for(MediaKind kind, std::string_view name) {
  if (kind != MediaKind::Unknown) return std::string(media_extension(kind));
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "bin";
  const std::string_view ext = name.substr(dot + 1);
  // Only what follows the last dot counts: "a.tar.GZ" gives "gz", while "notes." gives "bin".
  if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), text::is_ascii_alnum)) return "bin";
  return text::ascii_lower(ext);
}

std::string display_file_name(std::string_view name) {
  std::string out;
  bool space = false;
  std::size_t chars = 0;
  text::for_each_char(name, [&](char32_t c) {
    if (text::is_control(c) || c == U'`' || c == U'"' || text::is_white_space(c)) {
      space = !out.empty();
      return;
    }
    if (chars >= 80) return;
    // A gap is written only when a kept character follows it, as one space that counts toward the
    // 80.
    if (space) {
      if (++chars > 80) return;
      out.push_back(' ');
      space = false;
      if (chars >= 80) return;
    }
    text::append_utf8(out, c);
    ++chars;
  });
  return out.empty() ? "unnamed" : out;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return std::to_string(bytes / 1024) + " KB";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

}  // namespace zqv::hub
