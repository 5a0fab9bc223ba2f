/*
 * Saves a fetched document in the workspace and tells the model where to find it.
 * save_downloaded_document takes a folder name from the body and a file name from the address, and
 * write_document writes a temporary file there and renames it into place. The answer holds the
 * path and the size, not the contents.
 */
#include "zqv-web/detail/documents.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "zqv-core/crypto/hex.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/address.hpp"
#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

// Counted in bytes. The temporary name adds a dot, the process id and ".part", and 120 leaves room
// for them within the 255 bytes common file systems allow.
constexpr std::size_t kMaxNameBytes = 120;

bool allowed_in_name(char32_t c) {
  return text::is_letter_or_digit(c) || c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.' || c == U'_';
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Result<void> write_document(const std::filesystem::path& workspace, const std::string& folder, const std::string& name,
                            std::string_view body) {
  std::error_code ignored;
  std::filesystem::create_directories(workspace, ignored);
  ZQV_TRY(fs::File root, fs::open_file(workspace, fs::Open::directory));
  ZQV_TRY(fs::File dir, fs::open_beneath(root, std::filesystem::path("downloads") / folder, fs::Open::directory, true));
  // Finished names never start with a dot, so this one can't be mistaken for a document. The file
  // is closed before the rename, so a half-written body never stands under the final name.
  const std::string temp = "." + name + "." + std::to_string(::getpid()) + ".part";
  {
    ZQV_TRY(fs::File file, fs::open_beneath(dir, temp, fs::Open::create_or_replace));
    ZQV_CHECK(file.write_all(body));
    ZQV_CHECK(file.close());
  }
  return fs::rename_beneath(dir, temp, name);
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1048576;
  // Rounds up: 1 byte gives "1 KB" and 1,048,575 bytes give "1024 KB". From 1 MiB there is one
  // decimal, so 1,572,864 bytes give "1.5 MB".
  if (bytes < kMiB) return std::to_string((bytes + 1023) / 1024) + " KB";
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string document_file_name(const url::Url& address, std::string_view kind) {
  const std::string_view path = url::path_of(address);
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  // Decoding comes after the split, so an encoded slash can't make a folder: "a%2Fb.pdf" becomes
  // "a/b.pdf" here and "a_b.pdf" below.
  const std::string decoded = url::percent_decode(segment);

  std::string name;
  for (std::size_t pos = 0; pos < decoded.size();) {
    const text::DecodedChar c = text::decode_at(decoded, pos);
    pos += c.length;
    if (c.valid && allowed_in_name(c.code_point)) text::append_utf8(name, c.code_point);
    else name.push_back('_');
  }
  // A segment such as ".." is trimmed to nothing and ends up as "document".
  const auto dot_or_space = [](char c) { return c == '.' || c == ' '; };
  while (!name.empty() && dot_or_space(name.front())) name.erase(0, 1);
  while (!name.empty() && dot_or_space(name.back())) name.pop_back();
  if (name.empty()) name = "document";
  const std::string extension = "." + std::string(kind);
  if (!ascii_lower(name).ends_with(extension)) name += extension;
  // Whole characters go from the middle, so the start of the name and its extension survive. The
  // 0xC0 test steps over UTF-8 continuation bytes.
  while (name.size() > kMaxNameBytes) {
    std::size_t middle = name.size() / 2;
    while (middle < name.size() && (static_cast<unsigned char>(name[middle]) & 0xC0) == 0x80) ++middle;
    name.erase(middle, text::decode_at(name, middle).length);
  }
  return name;
}

ToolOutput save_downloaded_document(const std::filesystem::path& workspace, const FetchedDocument& document,
                                    std::string_view kind) {
  const crypto::Sha256Digest digest = crypto::sha256(document.body);
  // The same body lands in the same folder again, while different documents with one name stay
  // apart.
  const std::string folder = crypto::hex_encode(crypto::digest_bytes(digest)).substr(0, 10);
  const std::string name = document_file_name(document.address, kind);
  const std::string address = url::serialize(document.address);
  if (Result<void> written = write_document(workspace, folder, name, document.body); !written)
    return {"Couldn't save the document from " + address + ": " + written.error().message() + ".", true};
  std::string path = (workspace / "downloads" / folder / name).string();
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string size = format_size(document.body.size());
  const std::string note =
      document.truncated ? " Only the first " + size + " could be taken, so its end is missing." : std::string();
  return {address + " is a " + upper_ascii(kind) + " document (" + size + "), saved as " + path + "." + note +
              "\nRead it with read_document, giving that path: it reads a part at a time. Page text isn't here.",
          false};
}

}  // namespace zqv::web
