/*
 * Turns an attachment sent as base64 into a file under the workspace's "attachments" folder.
 * Callers decode the data first, then save the bytes under the name they were given; saving cleans
 * that name, checks a PDF's content and puts the file in a newly made folder of its own, so two
 * attachments with one name don't collide. Size is checked on the encoded text and again on the
 * decoded bytes. No state is kept between calls.
 */
#include "zqv-runtime/manager/api/detail/attachments.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime {
namespace {

namespace fsys = std::filesystem;

// One more than the longest text accepted: 20 MiB is 20971520 bytes, which take 6990507 groups of
// four characters, or 27962028. The check uses >=, so a file of exactly 20 MiB still passes.
constexpr std::size_t kBase64Limit = 27962029;
// Counted in UTF-8 bytes, not characters.
constexpr std::size_t kNameBytes = 120;

Failure too_large(std::string_view name) {
  return fail(
      Problem("attachmentTooLarge").with_param("name", std::string(name)).with_param("maxMib", 20).into_error());
}

// Windows keeps these names for devices in either letter case. "com1" matches; "com10" doesn't,
// being five characters long.
bool is_reserved_device(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// At most `max` bytes of `text`, cut at a character boundary.
std::string_view cut_to(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so it moves back: "aé" is three bytes, and with max 2 only "a" is kept.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool ends_with_pdf(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".pdf";
}

std::string folder_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Clamped at zero so that a clock set before 1970 puts no minus sign in the name.
  const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const std::string random = crypto::random_bytes(4);
  std::uint32_t n = 0;
  for (char c : random) n = (n << 8) | static_cast<unsigned char>(c);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld-%08x", seconds, n);
  return buffer;
}

}  // namespace

Result<std::string> decode_attachment_data(std::string_view name, std::string_view base64) {
  // Checked before decoding, so oversized text costs no decoding work.
  if (base64.size() >= kBase64Limit) return too_large(name);
  Result<std::string> bytes = crypto::base64_decode(base64);
  if (!bytes) return fail(Problem::bad_request_owned("attachment data: " + bytes.error().message()).into_error());
  return bytes;
}

std::string clean_attachment_name(std::string_view given) {
  // Both separators count on every platform: "C:\docs\con.txt" is reduced to "con.txt", which
  // later becomes "_con.txt".
  const std::size_t slash = given.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? given : given.substr(slash + 1);
  std::string kept;
  text::for_each_char(last, [&](char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') return;
    text::append_utf8(kept, c);
  });
  // This view points into kept, which must not change until the name is copied into out.
  std::string_view name = text::trim(kept);
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.') || name.ends_with(' ')) name.remove_suffix(1);
  // A name made up only of dots, spaces or dropped characters ends up here.
  if (name.empty()) return "attachment";
  std::string out(name);
  // The stem ends at the first dot, because Windows reserves a device name whatever extension
  // follows: "con.tar.gz" is caught by "con".
  if (is_reserved_device(std::string_view(out).substr(0, out.find('.')))) out = "_" + out;
  if (out.size() > kNameBytes) {
    std::string extension;
    const std::size_t dot = out.rfind('.');
    // A short extension survives the cut: 200 bytes ending in ".docx" become 115 bytes of stem
    // plus those 5. With more than ten bytes after the last dot, the ending is cut like the rest.
    if (dot != std::string::npos && dot > 0 && out.size() - dot - 1 <= 10) extension = out.substr(dot);
    const std::string_view stem = std::string_view(out).substr(0, out.size() - extension.size());
    out = std::string(cut_to(stem, kNameBytes - extension.size())) + extension;
  }
  return out;
}

Result<fsys::path> save_attachment(const fsys::path& workspace, std::string_view name, std::string_view bytes) {
  if (bytes.size() > kAttachmentLimit) return too_large(name);
  const std::string clean = clean_attachment_name(name);
  if (ends_with_pdf(clean) &&
      bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024)).find("%PDF-") == std::string_view::npos)
    return fail(Problem("attachmentNotPdf").with_param("name", clean).into_error());
  const fsys::path attachments = workspace / "attachments";
  std::optional<fsys::path> folder;
  for (int attempt = 0; attempt < 8 && !folder; ++attempt) {
    const fsys::path candidate = attachments / folder_name();
    std::error_code ec;
    // An existing folder gives false with no error, so the loop tries another random name. A
    // missing parent is created and uses up one attempt.
    if (fsys::create_directory(candidate, ec)) {
      folder = candidate;
    } else if (ec == std::errc::no_such_file_or_directory) {
      fsys::create_directories(attachments, ec);
      if (ec) return fail("couldn't create " + text::path_text(attachments) + ": " + ec.message());
    } else if (ec) {
      return fail("couldn't create " + text::path_text(candidate) + ": " + ec.message());
    }
  }
  if (!folder) return fail("no free folder under " + text::path_text(attachments));
  const fsys::path file = *folder / clean;
  // create_new refuses to open a file that already exists, so nothing is overwritten.
  Result<fs::File> out = fs::open_file(file, fs::Open::create_new, 0644);
  if (!out) return fail(std::move(out).error());
  ZQV_CHECK(out->write_all(bytes));
  // Closing is checked too, since a failed write may only be reported then.
  ZQV_CHECK(out->close());
  return file;
}

std::string path_to_slash_text(const fsys::path& path) {
  std::string text = text::path_text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace zqv::runtime
