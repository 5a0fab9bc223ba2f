#pragma once
// Documents the fetch tool receives (PDF, Office, OpenDocument, EPUB, RTF)
// are saved in the workspace for the documents tool to read, under
// "downloads/<first 10 hex digits of their SHA-256>/<name from the address>".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zqv-core/url/url.hpp"
#include "zqv-web/detail/tool_args.hpp"

namespace zqv::web {

// "12 KB" below 1 MiB (rounded up), "5.0 MB" from there.
std::string format_size(std::uint64_t bytes);

// The last path segment, decoded and made safe, with the kind's extension,
// at most 120 bytes (shortened from the middle).
std::string document_file_name(const url::Url& address, std::string_view kind);

struct FetchedDocument {
  const url::Url& address;
  std::string_view body;
  bool truncated = false;
};

// Saves the bytes (a temporary file renamed into place; no symbolic link is
// followed below the workspace) and answers with the path to read.
ToolOutput save_downloaded_document(const std::filesystem::path& workspace, const FetchedDocument& document,
                                    std::string_view kind);

}  // namespace zqv::web
