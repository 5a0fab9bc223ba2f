/*
 * Builds chat messages by hand and checks what build_turn_input makes of them: the items for the
 * agent, the files put in the inbox and the reports for the sender. MemoryInbox stands in for
 * storage, so tests can look at what was saved or make saving fail. The last test checks the small
 * naming and formatting helpers on their own.
 */
#include "zqv-hub/protocol/turn_input.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-hub/protocol/tests/memory_inbox.hpp"

namespace zqv::hub {
namespace {

using namespace std::string_literals;
using Kind = InputReport::Kind;

// A PNG header of the given size, `salt` making each one different.
std::string png(std::uint32_t width, std::uint32_t height, char salt = 0) {
  // The s suffix keeps the zero bytes; as a plain C string the literal would end at the first one,
  // before IHDR. The four bytes before IHDR are the chunk length, 13.
  std::string b = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
  for (std::uint32_t v : {width, height}) {
    // PNG stores sizes with the high byte first: 1601 is 0x0641 and becomes 00 00 06 41.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  b.push_back(salt);
  return b;
}

wire::Part image(std::string bytes, std::string mime = "image/png") {
  return wire::ImagePart{wire::Media{std::move(mime), {std::move(bytes)}, {}, {}}};
}

// The fixed channel and time are why the saved paths below begin with inbox/telegram/2026-01/.
wire::Inbound message(std::vector<wire::Part> parts) {
  // 2026-01-05 12:00 UTC
  return wire::Inbound{
      {"telegram", "1", "2", wire::ChatKind::dm, {}}, {"7", "Ann", {}}, "9", std::move(parts), {}, 1767614400000};
}

TEST(TurnInput, ImagesPerMessageAndConversation) {
  MemoryInbox inbox;
  std::vector<wire::Part> parts;
  for (char i = 0; i < 6; ++i) parts.push_back(image(png(10, 10, i)));
  // The third argument is the number of images the conversation already has; the second says
  // whether the agent can see images.
  auto input = build_turn_input(message(parts), true, 0, inbox);
  // One text item with the saved paths comes first, then four images. Of six sent, two are left
  // over, which is the count in the report.
  ASSERT_EQ(input.items.size(), 5u);
  EXPECT_EQ(input.items[0]["type"], "text");
  // The base64 after the comma is the PNG signature, so the image's own bytes are sent.
  EXPECT_EQ(input.items[1]["url"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(input.images_taken, 4u);
  EXPECT_EQ(input.reports, (std::vector<InputReport>{{Kind::TooManyImages, 2, {}}}));
  const std::string text = input.items[0]["text"];
  EXPECT_EQ(text.find("Image 1 is saved at inbox/telegram/2026-01/"), 0u) << text;
  EXPECT_NE(text.find("\n\nImage 4 is saved at "), std::string::npos);

  // With ten images already there, only two more fit. The conversation's limit is then the one
  // reported, without a second report for the limit per message.
  auto full = build_turn_input(message(parts), true, 10, inbox);
  EXPECT_EQ(full.images_taken, 2u);
  EXPECT_EQ(full.reports, (std::vector<InputReport>{{Kind::ThreadFull, 0, {}}}));
}

TEST(TurnInput, RefusedImagesAndOtherParts) {
  MemoryInbox inbox;
  std::string big = png(10, 10);
  // Padding with zeros leaves the header valid, so only the size, one byte over the limit, can get
  // this image refused.
  big.resize(kLargestChatImage + 1);
  auto input = build_turn_input(message({image(png(1601, 10)), image(png(10, 10), "image/jpg"), image(big),
                                         wire::AudioPart{{}, {}}, wire::AudioPart{{}, 3}, wire::UnsupportedPart{"poll"},
                                         wire::UnsupportedPart{"poll"}, wire::UnsupportedPart{"video"}}),
                                true, 0, inbox);
  // With nothing taken there is no text item either, not even an empty one.
  EXPECT_TRUE(input.items.empty());
  EXPECT_TRUE(inbox.saved.empty());
  // Equal reports are merged: three refused images give one, as do two audio parts and two polls.
  // Unsupported parts stay apart when their label differs.
  EXPECT_EQ(input.reports, (std::vector<InputReport>{{Kind::ImageRefused, 0, {}},
                                                     {Kind::NoAudio, 0, {}},
                                                     {Kind::Unsupported, 0, "poll"},
                                                     {Kind::Unsupported, 0, "video"}}));
  // The 2000 pixel wide image is reported as refused even though the agent can't see any image, so
  // lack of vision doesn't hide that reason.
  auto blind = build_turn_input(message({image(png(10, 10)), image(png(2000, 10))}), false, 0, inbox);
  EXPECT_EQ(blind.reports, (std::vector<InputReport>{{Kind::NoVision, 0, {}}, {Kind::ImageRefused, 0, {}}}));
  EXPECT_TRUE(inbox.saved.empty());

  // A taken image whose save fails still reaches the agent.
  inbox.failing = true;
  auto unsaved = build_turn_input(message({image(png(10, 10))}), true, 0, inbox);
  ASSERT_EQ(unsaved.items.size(), 1u);
  EXPECT_EQ(unsaved.items[0]["type"], "image");
  EXPECT_EQ(unsaved.reports, (std::vector<InputReport>{{Kind::NotSaved, 0, {}}}));
}

TEST(TurnInput, FilesAreSavedAndDescribed) {
  MemoryInbox inbox;
  // 8 + 1528 bytes make 1536, or 1.5 KB, which the text below rounds down to 1 KB. The leading
  // %PDF- also overrules the declared application/octet-stream.
  std::string pdf = "%PDF-1.7" + std::string(1528, 'x');
  auto input = build_turn_input(
      message({wire::TextPart{"hi"}, wire::FilePart{{"application/octet-stream", {pdf}, {}, {}}, "Q3 report.pdf"}}),
      true, 0, inbox);
  // The file is named by the first 16 hex digits of its content's SHA-256; the sender's name
  // appears only in the description.
  const std::string hash = crypto::hex_encode(crypto::digest_bytes(crypto::sha256(pdf))).substr(0, 16);
  ASSERT_EQ(input.items.size(), 1u);
  EXPECT_EQ(input.items[0], (json::Value{{"type", "text"},
                                         {"text", "hi\n\nThe user sent a file, saved at inbox/telegram/2026-01/" +
                                                      hash + ".pdf (\"Q3 report.pdf\", application/pdf, 1 KB)."},
                                         {"text_elements", json::Value::array()}}));
  // A file of exactly the limit is accepted; one more byte is refused.
  std::string largest(kLargestChatFile, 'a');
  EXPECT_TRUE(
      build_turn_input(message({wire::FilePart{{"x", {largest}, {}, {}}, "a"}}), true, 0, inbox).reports.empty());
  largest.push_back('a');
  EXPECT_EQ(build_turn_input(message({wire::FilePart{{"x", {largest}, {}, {}}, "a"}}), true, 0, inbox).reports,
            (std::vector<InputReport>{{Kind::FileTooLarge, 0, {}}}));
}

TEST(TurnInput, NamesAndTexts) {
  // The name's ending counts only when the kind is unknown, and is lowercased. Endings that are
  // missing, empty or too long give "bin".
  EXPECT_EQ(extension_for(MediaKind::Unknown, "notes.MD"), "md");
  EXPECT_EQ(extension_for(MediaKind::Unknown, "archive.tar.gzipped23"), "bin");
  EXPECT_EQ(extension_for(MediaKind::Unknown, "README"), "bin");
  EXPECT_EQ(extension_for(MediaKind::Unknown, "a."), "bin");
  EXPECT_EQ(extension_for(MediaKind::Pdf, "x.doc"), "pdf");
  EXPECT_EQ(channel_folder("Tele Gram!"), "telegram");
  EXPECT_EQ(channel_folder("!!"), "chat");
  EXPECT_EQ(month_folder(0), "1970-01");
  // One millisecond before 1970 must round down to the previous day; division that truncates
  // toward zero would give 1970-01.
  EXPECT_EQ(month_folder(-1), "1969-12");
  EXPECT_EQ(month_folder(951782400000), "2000-02");  // 2000-02-29
  EXPECT_EQ(display_file_name("  a\t\"b`\x01  c  "), "a b c");
  EXPECT_EQ(display_file_name("\"\""), "unnamed");
  // The cut to 80 comes after the trimming, so a space that lands in the last place stays.
  EXPECT_EQ(display_file_name(std::string(79, 'x') + " yz"), std::string(79, 'x') + " ");
  EXPECT_EQ(display_file_name(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(size_text(1023), "1023 B");
  // Kilobytes are whole numbers rounded down, megabytes have one decimal: 2621440 / 1048576 = 2.5.
  EXPECT_EQ(size_text(1536), "1 KB");
  EXPECT_EQ(size_text(2621440), "2.5 MB");
  EXPECT_EQ(report_key(Kind::Unsupported), "gateway.notice.unsupported");
}

}  // namespace
}  // namespace zqv::hub
