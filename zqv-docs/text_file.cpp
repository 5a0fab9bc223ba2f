/*
 * Turns a text or Markdown file into a Document. The bytes are read under a size limit, decoded,
 * given uniform line ends, split into blocks and passed to build_sections. Line ends have to be
 * unified before the split, because markdown_blocks looks for '\n' alone. The extension decides
 * whether headings are recognised; other files are split into paragraphs only.
 */
#include "zqv-docs/detail/text_file.hpp"

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/source.hpp"

namespace zqv::docs {
namespace {

constexpr std::uint64_t kTextLimit = 67108864;

void append(std::vector<Block>& to, std::vector<Block> more) {
  for (Block& b : more) to.push_back(std::move(b));
}

}  // namespace

Result<std::string> read_text_file_bytes(const std::filesystem::path& path) {
  // Asking for one byte more than the limit tells a file of exactly 67108864 bytes, which passes,
  // from a longer one.
  Result<std::string> bytes = read_whole_file(path, kTextLimit + 1);
  if (!bytes) return fail("The file can't be read (" + bytes.error().message() + ").");
  if (bytes->size() > kTextLimit)
    return fail("The file is over 64 MB of text: read the part you need with a command instead.");
  return bytes;
}

std::vector<Block> markdown_blocks(std::string_view text) {
  std::vector<Block> blocks;
  std::string pending;
  bool in_fence = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view t = text::trim_start(line);
    // Inside a fence a line such as "# install" is sample code and must not become a heading.
    if (t.size() > 2 && (t.starts_with("```") || t.starts_with("~~~"))) in_fence = !in_fence;
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // "#tag", seven hashes or a line of hashes alone stay paragraph text.
    if (hashes >= 1 && hashes <= 6 && !in_fence && hashes < t.size() && t[hashes] == ' ') {
      // Text gathered so far goes out before the heading, or it would land in the wrong section.
      append(blocks, split_paragraphs(pending));
      pending.clear();
      // "## Setup ##" becomes "Setup" at level 2: the closing hashes go first, then the space they
      // leave behind.
      std::string_view title = text::trim(t.substr(hashes));
      while (title.ends_with('#')) title.remove_suffix(1);
      blocks.emplace_back(Heading{std::string(text::trim(title)), static_cast<std::uint8_t>(hashes)});
      continue;
    }
    pending += line;
    pending += '\n';
  }
  append(blocks, split_paragraphs(pending));
  return blocks;
}

Result<Document> read_plain_text(const std::filesystem::path& path) {
  Result<std::string> bytes = read_text_file_bytes(path);
  if (!bytes) return fail(bytes.error().message());
  text::DecodedText decoded = text::decode_text_bytes(*bytes);
  const std::string text = text::unified_line_ends(decoded.text);
  // The local variable text doesn't hide the namespace, since a name before :: is looked up only
  // among namespaces and types.
  const std::string extension = text::ascii_lower(path.extension().string());
  const bool markdown = extension == ".md" || extension == ".markdown";
  Document doc = build_sections(markdown ? markdown_blocks(text) : split_paragraphs(text), 0);
  if (decoded.encoding != "UTF-8" || decoded.detected)
    doc.notes.push_back("Encoding: " + decoded.encoding + (decoded.detected ? " (detected)" : "") + ".");
  return doc;
}

}  // namespace zqv::docs
