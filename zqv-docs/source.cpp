/*
 * Turns the text a caller gives for a file into a SourceFile, or into an error sentence worded to
 * be shown as it stands. resolve_source runs the steps in order: source_path makes the path
 * absolute, the file system tells type and size, the head is read, and sniff_kind picks the kind.
 * Several formats share the zip and OLE signatures, so for these sniff_kind passes the path to
 * zip_kind or sniff_ole_kind, which open the file again and look at its members. Content outranks
 * the extension, which decides only among text files and in the wording of refusals.
 */
#include "zqv-docs/source.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

namespace fsys = std::filesystem;

// A file of exactly this size still passes, as resolve_source refuses only what is larger; mib
// writes the limit as "512.0 MB" in that refusal.
constexpr std::uint64_t kMaxSize = 536870912;
// resolve_source and is_pdf_file both read this much, so the two agree on what counts as a PDF.
constexpr std::size_t kHead = 1024;

std::string shown(const fsys::path& path) { return text::path_text(path); }

// The unit is 1048576 bytes, with one decimal: 1572864 bytes give "1.5 MB".
std::string mib(std::uint64_t bytes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Known members decide first, then the mimetype text, then the hpf member alone. The extension
// changes only the wording of the last refusal, so a package with word/document.xml is Docx even
// when it is named .zip.
Result<FileKind> zip_kind(const fsys::path& path, std::string_view extension) {
  Result<ZipPackage> zip = ZipPackage::open(path);
  if (!zip) return fail("The file is damaged: it looks like a zip package but can't be opened.");
  if (zip->has("Index/Document.iwa"))
    return fail(
        "This is an Apple Pages, Numbers or Keynote file, which can't be read here. Ask for it exported as PDF "
        "or an Office file.");
  if (zip->has("word/document.xml")) return FileKind::Docx;
  if (zip->has("ppt/presentation.xml")) return FileKind::Pptx;
  if (zip->has("xl/workbook.xml")) return FileKind::Xlsx;
  if (zip->has("xl/workbook.bin")) return FileKind::Xlsb;
  const bool hpf = zip->has("Contents/content.hpf");
  std::string mimetype;
  // A mimetype that is absent or can't be read leaves the string empty, so nothing in the table
  // matches and the hpf test still gets its turn. The longest listed type has 56 characters, well
  // within the 100 bytes.
  if (Result<std::optional<std::string>> head = zip->read_head("mimetype", 100); head && *head)
    mimetype = text::to_valid_utf8(**head);
  // This is a view into mimetype, which must stay unchanged while value is in use.
  const std::string_view value = text::trim(mimetype);
  struct Mime {
    std::string_view type;
    FileKind kind;
  };
  static constexpr std::array kMimes{
      Mime{"application/hwp+zip", FileKind::Hwpx},
      Mime{"application/epub+zip", FileKind::Epub},
      Mime{"application/vnd.oasis.opendocument.text", FileKind::Odt},
      Mime{"application/vnd.oasis.opendocument.text-template", FileKind::Odt},
      Mime{"application/vnd.oasis.opendocument.spreadsheet", FileKind::Ods},
      Mime{"application/vnd.oasis.opendocument.spreadsheet-template", FileKind::Ods},
      Mime{"application/vnd.oasis.opendocument.presentation", FileKind::Odp},
      Mime{"application/vnd.oasis.opendocument.presentation-template", FileKind::Odp},
  };
  for (const Mime& m : kMimes)
    if (value == m.type) return m.kind;
  if (hpf) return FileKind::Hwpx;
  // This has to follow the table: the prefix also fits the text, spreadsheet and presentation
  // types, which would be refused here.
  if (value.starts_with("application/vnd.oasis.opendocument."))
    return fail("This is an OpenDocument file of a kind these tools don't read (drawings, formulas).");
  if (extension == "zip") return fail("This is a zip archive, not a document. Unpack it with a command first.");
  return fail("This is a zip package, but not a document these tools can read.");
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind without a label. The views refer to string literals and stay valid.
std::string_view kind_label(FileKind kind) {
  switch (kind) {
    case FileKind::Pdf: return "PDF";
    case FileKind::Docx: return "Word document";
    case FileKind::Doc: return "Word 97\u20132003 document";
    case FileKind::Pptx: return "PowerPoint presentation";
    case FileKind::Ppt: return "PowerPoint 97\u20132003 presentation";
    case FileKind::Xlsx:
    case FileKind::Xlsb:
    case FileKind::Xls: return "Excel workbook";
    case FileKind::Ods: return "OpenDocument spreadsheet";
    case FileKind::Odt: return "OpenDocument text";
    case FileKind::Odp: return "OpenDocument presentation";
    case FileKind::Hwp:
    case FileKind::Hwpx: return "Hangul document";
    case FileKind::Rtf: return "RTF document";
    case FileKind::Epub: return "EPUB book";
    case FileKind::Csv: return "CSV table";
    case FileKind::Tsv: return "tab-separated table";
    case FileKind::Text: return "text file";
  }
  return "text file";
}

// A kind added to the enum gets false from the default without a warning, so a new table format
// has to be listed here.
bool is_spreadsheet(FileKind kind) {
  switch (kind) {
    case FileKind::Xlsx:
    case FileKind::Xlsb:
    case FileKind::Xls:
    case FileKind::Ods:
    case FileKind::Csv:
    case FileKind::Tsv: return true;
    default: return false;
  }
}

bool looks_binary(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// Kilobytes are rounded up, so 1025 bytes show as "2 KB" and 1048575 as "1024 KB"; from 1048576
// on, mib takes over with "1.0 MB".
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1048576) return std::to_string((bytes + 1023) / 1024) + " KB";
  return mib(bytes);
}

std::string describe_line(const SourceFile& file) {
  return file.name + " \u2014 " + std::string(kind_label(file.kind)) + ", " + format_size(file.size);
}

Result<FileKind> sniff_ole_kind(const fsys::path& path) {
  Result<CompoundFile> ole = open_compound_file(path);
  if (!ole) return fail(ole.error().message());
  const auto has = [&](std::string_view p) { return find_compound_entry(*ole, p) != nullptr; };
  if (has("/WordDocument")) return FileKind::Doc;
  if (has("/PowerPoint Document")) return FileKind::Ppt;
  if (has("/Workbook") || has("/Book")) return FileKind::Xls;
  // FileHeader alone isn't enough: one of the two text entries must be there too.
  if (has("/FileHeader") && (has("/BodyText") || has("/ViewText"))) return FileKind::Hwp;
  // A password-protected Office file is an OLE container around the encrypted package, which is
  // why it arrives here and not in zip_kind.
  if (has("/EncryptedPackage"))
    return fail("This file is password-protected, so it can't be read. Ask for an unprotected copy.");
  return fail("This is an older document format that can't be read here. Ask for it as PDF or a current Office file.");
}

namespace {

// The marker may stand anywhere in the head, so a PDF with other bytes before it is still told.
bool is_pdf_head(std::string_view head) { return head.find("%PDF-") != std::string_view::npos; }

}  // namespace

// Signatures are tried before the extension, so a PDF named report.txt is still Pdf. What has no
// signature must pass the binary test, and only then does the extension choose between Text, Csv,
// Tsv and a refusal.
Result<FileKind> sniff_kind(const fsys::path& path, std::string_view head, std::string_view extension) {
  if (is_pdf_head(head)) return FileKind::Pdf;
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return zip_kind(path, extension);
  if (head.size() >= 8 && head.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") return sniff_ole_kind(path);
  if (head.size() >= 5 && head.substr(0, 5) == "{\\rtf") return FileKind::Rtf;
  // UTF-16 text is full of zero bytes, which looks_binary takes for binary data, so a byte order
  // mark exempts it from that test.
  const bool utf16 = head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF");
  if (!utf16 && looks_binary(head)) return fail("This isn't a document these tools can read.");
  if (extension == "txt" || extension == "text" || extension == "md" || extension == "markdown") return FileKind::Text;
  if (extension == "csv") return FileKind::Csv;
  if (extension == "tsv" || extension == "tab") return FileKind::Tsv;
  if (extension == "htm" || extension == "html" || extension == "xhtml")
    return fail(
        "This is a web page (HTML), which these tools don't read. Read it with a command, or open it in the "
        "browser.");
  return fail(
      "This is a text file of a kind these tools don't read (they read .txt, .md, .csv and .tsv): read it with "
      "a command instead.");
}

Result<std::filesystem::path> source_path(std::string_view input) {
  std::string_view t = text::trim(input);
  while (!t.empty() && is_quote(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_quote(t.back())) t.remove_suffix(1);
  if (t.empty()) return fail("No path given.");
  // The variable doesn't get in the way of the namespace text: a name before :: is looked up among
  // namespaces and types only.
  std::string text(t);
  if (text.starts_with("file://")) {
    const std::string rest = text.substr(7);
    std::string decoded = url::percent_decode(rest);
    // Escapes that don't decode to UTF-8 are left as they were written.
    if (!text::is_valid_utf8(decoded)) decoded = rest;
    if (decoded.size() >= 3 && decoded[0] == '/' && decoded[2] == ':' &&
        ((decoded[1] >= 'a' && decoded[1] <= 'z') || (decoded[1] >= 'A' && decoded[1] <= 'Z')))
      decoded.erase(0, 1);
    text = std::move(decoded);
  }
  fsys::path path;
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home == nullptr) return fail("The home folder isn't known here: give the full path.");
    // All separators after the tilde are skipped, because appending a path that starts with one
    // would replace the home folder instead of extending it.
    std::size_t skip = 1;
    while (skip < text.size() && (text[skip] == '/' || text[skip] == '\\')) ++skip;
    path = fsys::path(home) / text.substr(skip);
    // For "~" or "~/" nothing is left to append, and appending an empty path would add a trailing
    // separator.
    if (text.size() == skip) path = fsys::path(home);
  } else {
    path = fsys::path(text);
  }
  if (!path.is_absolute()) {
    std::error_code ec;
    fsys::path current = fsys::current_path(ec);
    if (ec) return fail("Give the file's full path.");
    path = current / path;
  }
  return path;
}

// A file whose head can't be read counts as no PDF; the error is dropped.
bool is_pdf_file(const fsys::path& path) {
  Result<std::string> head = read_head(path, kHead);
  return head && is_pdf_head(*head);
}

Result<SourceFile> resolve_source(std::string_view input) {
  Result<fsys::path> located = source_path(input);
  if (!located) return fail(std::move(located).error());
  fsys::path path = std::move(*located);
  const std::string where = shown(path);
  std::error_code ec;
  const fsys::file_status status = fsys::status(path, ec);
  if (ec || !fsys::exists(status)) {
    // A missing file may show up as an error code or as a status of not found with no error, so
    // both are tested.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        (!ec && !fsys::exists(status)))
      return fail("There is no file at " + where + ".");
    if (ec == std::errc::permission_denied) return fail(where + " can't be opened: permission denied.");
    return fail(where + " can't be opened (" + ec.message() + ").");
  }
  if (fsys::is_directory(status)) return fail(where + " is a folder, not a file.");
  // A FIFO or a device would block the read, or never end it.
  if (!fsys::is_regular_file(status)) return fail(where + " can't be read (not a regular file).");
  const std::uint64_t size = fsys::file_size(path, ec);
  if (ec) return fail(where + " can't be opened (" + ec.message() + ").");
  if (size > kMaxSize)
    return fail(where + " is " + mib(size) + ": too large to read here (the limit is " + mib(kMaxSize) + ").");
  Result<std::string> head = read_head(path, kHead);
  if (!head) return fail(where + " can't be read (" + head.error().message() + ").");
  // Emptiness is judged by the bytes read, not by size: some file systems, such as Linux's /proc,
  // report zero for files that have content.
  if (head->empty()) return fail("The file is empty.");
  // The extension comes with its dot, which is cut off: ".PDF" becomes "pdf", as sniff_kind
  // compares with lower-case names.
  const std::string extension =
      text::ascii_lower(text::path_text(path.extension()).substr(path.has_extension() ? 1 : 0));
  Result<FileKind> kind = sniff_kind(path, *head, extension);
  if (!kind) return fail(kind.error().message());
  SourceFile file;
  // The name has to be taken before path is moved from on the next line.
  file.name = path.has_filename() ? text::path_text(path.filename()) : where;
  file.path = std::move(path);
  file.size = size;
  file.kind = *kind;
  return file;
}

}  // namespace zqv::docs
