// EPUB 2 and 3 books: the spine's chapters in reading order, titled from the
// navigation document, else the NCX, else each chapter's first heading.

#include <map>
#include <set>

#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-docs/detail/epub.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/xhtml.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// One manifest item, stored in Manifest under its id. The path is already resolved against the
// package's folder, so spine entries, titles and encrypted parts are matched to it by plain string
// comparison.
struct ManifestItem {
  std::string path;
  std::string properties;
};
using Manifest = std::map<std::string, ManifestItem, std::less<>>;
using Titles = std::map<std::string, std::string, std::less<>>;

// Cuts at the last slash: "OEBPS/content.opf" gives "OEBPS", and a name with no slash gives an
// empty folder. Links inside a part are relative to that part's own folder.
std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Compares whole words, not substrings: "nav" is found in "cover-image nav" but not in
// "navigation". The casts to unsigned char are needed because isspace is undefined for negative
// char values.
bool has_word(std::string_view words, std::string_view word) {
  std::size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && std::isspace(static_cast<unsigned char>(words[at]))) ++at;
    std::size_t end = at;
    while (end < words.size() && !std::isspace(static_cast<unsigned char>(words[end]))) ++end;
    if (end > at && words.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

// The first title stored for a chapter stays, because emplace doesn't overwrite. Links to
// ch1.xhtml and ch1.xhtml#part2 share one key, so the earlier entry names the chapter. Empty
// titles are dropped so they can't take the key.
void store_title(Titles& titles, std::string name, std::string title) {
  if (!title.empty()) titles.emplace(std::move(name), std::move(title));
}

void read_nav_titles(const XmlElement& root, const std::string& folder, Titles& titles) {
  const std::vector<const XmlElement*> navs = root.find_all("nav");
  if (navs.empty()) return;
  // The first nav stands in when none is marked "toc", so an unmarked list still gives titles.
  const XmlElement* toc = navs.front();
  for (const XmlElement* nav : navs)
    if (std::optional<std::string_view> type = nav->attr("type"); type && has_word(*type, "toc")) {
      toc = nav;
      break;
    }
  for (const XmlElement* a : toc->find_all("a")) {
    std::optional<std::string_view> href = a->attr("href");
    if (!href) continue;
    store_title(titles, resolve_epub_href(folder, *href), tidy_text_lines(a->text()));
  }
}

// A point that lacks a label or a target is skipped alone; the points after it are still read.
void read_ncx_titles(const XmlElement& root, const std::string& folder, Titles& titles) {
  for (const XmlElement* point : root.find_all("navPoint")) {
    const XmlElement* label = point->child("navLabel");
    const XmlElement* text = label ? label->child("text") : nullptr;
    if (text == nullptr) continue;
    std::string title = tidy_text_lines(text->text());
    if (title.empty()) continue;
    const XmlElement* content = point->child("content");
    std::optional<std::string_view> src = content ? content->attr("src") : std::nullopt;
    if (!src) continue;
    store_title(titles, resolve_epub_href(folder, *src), std::move(title));
  }
}

// A missing block, a missing element and blank text all give nullopt, so callers need no test for
// an empty string. The trimmed view points into the local string, hence the copy on return.
std::optional<std::string> metadata_text(const XmlElement* metadata, std::string_view name) {
  const XmlElement* e = metadata ? metadata->child(name) : nullptr;
  if (e == nullptr) return std::nullopt;
  const std::string whole = e->text();
  const std::string_view text = text::trim(whole);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Makes the key shared by chapters, titles and encrypted parts. The fragment is cut before
// decoding, so an escaped %23 stays part of the file name instead of starting a fragment.
std::string resolve_epub_href(std::string_view base, std::string_view href) {
  const std::string_view cut = href.substr(0, href.find('#'));
  std::string decoded = url::percent_decode(cut);
  // Decoding can yield bytes that aren't UTF-8: "%E9.xhtml" would start with a lone E9 byte, so
  // the name is kept as written.
  if (!text::is_valid_utf8(decoded)) decoded = std::string(cut);
  return resolve_part_target(base, decoded);
}

// Used when xhtml_body_blocks can't read a chapter. It drops what stands between < and >, and puts
// a blank line at block tags for split_paragraphs to split on. A tag still open at the end is
// dropped with the text after it.
std::vector<Block> html_fallback_blocks(std::string_view bytes) {
  const std::string input = text::to_valid_utf8(bytes);
  std::string out;
  std::string tag;
  bool in_tag = false;
  for (char c : input) {
    if (!in_tag) {
      if (c == '<') {
        in_tag = true;
        tag.clear();
      } else {
        out += c;
      }
      continue;
    }
    if (c != '>') {
      tag += c;
      continue;
    }
    in_tag = false;
    std::string_view t = tag;
    while (t.starts_with('/')) t.remove_prefix(1);
    // Stopping at white space or a slash makes "br/" and "p class=x" come out as br and p.
    const std::size_t end = t.find_first_of(" \t\n\r\f/");
    std::string name(t.substr(0, end));
    for (char& ch : name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    static const std::set<std::string, std::less<>> kBreaks{"p",  "div", "br", "li", "tr", "h1",
                                                            "h2", "h3",  "h4", "h5", "h6"};
    if (kBreaks.contains(name)) out += "\n\n";
  }
  out = text::replace_all(out, "&nbsp;", " ");
  out = text::replace_all(out, "&lt;", "<");
  out = text::replace_all(out, "&gt;", ">");
  out = text::replace_all(out, "&quot;", "\"");
  out = text::replace_all(out, "&#39;", "'");
  // The ampersand must come last: "&amp;lt;" means the text "&lt;", and decoding it earlier would
  // turn that into "<".
  out = text::replace_all(out, "&amp;", "&");
  return split_paragraphs(out);
}

Result<Document> read_epub(const std::filesystem::path& path) {
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail(std::move(zip).error());
  Result<std::optional<XmlElement>> container = zip->read_xml("META-INF/container.xml");
  if (!container) return fail(std::move(container).error());
  if (!*container) return fail("The file is damaged: an EPUB without META-INF/container.xml.");
  const XmlElement* rootfile = (*container)->find("rootfile");
  std::optional<std::string_view> full_path = rootfile ? rootfile->attr("full-path") : std::nullopt;
  if (!full_path) return fail("The file is damaged: its container names no package file.");
  const std::string package_path(*full_path);
  Result<std::optional<XmlElement>> package = zip->read_xml(package_path);
  if (!package) return fail(std::move(package).error());
  if (!*package) return fail("The file is damaged: its package file is missing.");
  const std::string folder = folder_of(package_path);
  // These pointers reach into the package tree, which has to outlive the last use of metadata at
  // the end.
  const XmlElement* metadata = (*package)->child("metadata");
  const XmlElement* manifest_element = (*package)->child("manifest");
  const XmlElement* spine = (*package)->child("spine");

  Manifest manifest;
  if (manifest_element)
    for (const XmlNode& node : manifest_element->children) {
      const XmlElement* item = node.element();
      if (item == nullptr || item->name != "item") continue;
      const auto id = item->attr("id");
      const auto href = item->attr("href");
      if (!id || !href) continue;
      // A repeated id replaces the earlier item.
      manifest[std::string(*id)] = {resolve_epub_href(folder, *href),
                                    std::string(item->attr("properties").value_or(""))};
    }
  std::vector<std::string> chapters_in_order;
  if (spine)
    for (const XmlNode& node : spine->children) {
      const XmlElement* ref = node.element();
      if (ref == nullptr || ref->name != "itemref") continue;
      const auto idref = ref->attr("idref");
      if (!idref) continue;
      if (auto it = manifest.find(*idref); it != manifest.end()) chapters_in_order.push_back(it->second.path);
    }

  if (Result<std::optional<XmlElement>> encryption = zip->read_xml("META-INF/encryption.xml");
      encryption && *encryption) {
    std::set<std::string, std::less<>> encrypted;
    // These URIs count from the root of the archive, not the package's folder, hence the empty
    // base. Encrypted parts outside the spine, such as fonts, don't stop the book.
    for (const XmlElement* ref : (*encryption)->find_all("CipherReference"))
      if (auto uri = ref->attr("URI")) encrypted.insert(resolve_epub_href("", *uri));
    for (const std::string& chapter : chapters_in_order)
      if (encrypted.contains(chapter))
        return fail(
            "This e-book is copy-protected (DRM), so its text can't be read. Ask for a copy without protection.");
  }

  Titles titles;
  // The map runs in id order, and only the first item marked "nav" is tried, even if it can't be
  // read.
  for (const auto& [id, item] : manifest) {
    if (!has_word(item.properties, "nav")) continue;
    if (Result<std::optional<XmlElement>> nav = zip->read_xml(item.path); nav && *nav)
      read_nav_titles(**nav, folder_of(item.path), titles);
    break;
  }
  // Also reached when the navigation document was read but gave no title.
  if (titles.empty() && spine) {
    if (auto toc = spine->attr("toc")) {
      if (auto it = manifest.find(*toc); it != manifest.end())
        if (Result<std::optional<XmlElement>> ncx = zip->read_xml(it->second.path); ncx && *ncx)
          read_ncx_titles(**ncx, folder_of(it->second.path), titles);
    }
  }

  std::vector<Chapter> chapters;
  std::size_t tables = 0;
  for (const std::string& name : chapters_in_order) {
    Result<std::optional<std::string>> bytes = zip->read_bytes(name);
    if (!bytes) return fail(std::move(bytes).error());
    // A chapter absent from the archive is skipped, while a failed read ends the whole book.
    if (!*bytes) continue;
    std::vector<Block> blocks;
    if (std::optional<XhtmlBlocks> read = xhtml_body_blocks(**bytes)) {
      blocks = std::move(read->blocks);
      tables += read->tables;
    } else {
      blocks = html_fallback_blocks(**bytes);
    }
    // Chapters without text, such as a page holding just a picture, get no entry.
    if (blocks.empty()) continue;
    std::optional<std::string> title;
    if (auto it = titles.find(name); it != titles.end()) {
      title = it->second;
    } else {
      // With no listed title the first heading serves; without a heading the title stays unset.
      for (const Block& b : blocks)
        if (const Heading* h = std::get_if<Heading>(&b)) {
          title = h->text;
          break;
        }
    }
    chapters.push_back({std::move(title), std::move(blocks)});
  }
  Document doc = build_chapters(std::move(chapters), tables);
  doc.title = metadata_text(metadata, "title");
  doc.author = metadata_text(metadata, "creator");
  return doc;
}

}  // namespace zqv::docs
