#pragma once
// The file a document tool names: the path text resolved (quotes, file URLs,
// "~", relative to the conversation's folder), checked, and its kind told
// from its first bytes and, for zip packages and OLE files, its members.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

enum class FileKind { Pdf, Docx, Doc, Pptx, Ppt, Xlsx, Xlsb, Xls, Ods, Odt, Odp, Hwp, Hwpx, Rtf, Epub, Csv, Tsv, Text };

std::string_view kind_label(FileKind kind);
bool is_spreadsheet(FileKind kind);

struct SourceFile {
  std::filesystem::path path;
  std::string name;
  std::uint64_t size = 0;
  FileKind kind = FileKind::Text;
};

// Errors are sentences for the model.
Result<SourceFile> resolve_source(std::string_view path_text);
// The first step of resolve_source: the path text as an absolute path,
// without looking at the file.
Result<std::filesystem::path> source_path(std::string_view path_text);
Result<FileKind> sniff_ole_kind(const std::filesystem::path& path);
// The kind from a file's head (at most 1024 bytes) and its lower-case extension.
Result<FileKind> sniff_kind(const std::filesystem::path& path, std::string_view head, std::string_view extension);
// Whether sniff_kind tells a PDF from the file's head; nothing past the head
// is read.
bool is_pdf_file(const std::filesystem::path& path);

bool looks_binary(std::string_view bytes);

// "{name} — {label}, {size}": the first line of every answer.
std::string describe_line(const SourceFile& file);
std::string format_size(std::uint64_t bytes);

}  // namespace zqv::docs
