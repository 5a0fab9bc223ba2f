#pragma once
// The media library as the window sees it: pages of pictures, newest first;
// one picture as a data address; its 640-pixel preview, kept in ".thumbs";
// and pictures of a conversation's folder. Every path comes from the page,
// so each is checked against the folder it must lie in first.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/state/media.hpp"

namespace zqv::runtime::home {

inline constexpr std::size_t kMediaPageSize = 60;
inline constexpr std::uint64_t kMaxMediaBytes = 41'943'040;
inline constexpr std::uint64_t kMaxPictureBytes = 10'485'760;
inline constexpr std::uint32_t kLibraryPreview = 640;

// The canonical path of a regular file inside the media folder, reached
// through no link of its own; else "mediaRefused" with the path as given.
Result<std::filesystem::path> check_media_path(const std::filesystem::path& media_folder, std::string_view candidate);

// At most `page_size` pictures before the cursor ("before" an RFC 3339 time,
// "beforeId" the id at that time), newest first; never fails.
ImagePage list_media_page(const std::filesystem::path& media_folder, const std::optional<std::string>& before,
                          std::string_view before_id, std::size_t page_size = kMediaPageSize);

// "data:<type>;base64,..." of a library picture of at most 40 MiB.
Result<std::string> media_file_data_url(const std::filesystem::path& media_folder, std::string_view path);

// Its JPEG preview, made once and kept in ".thumbs"; the whole picture when
// it can't be decoded.
Result<std::string> media_thumbnail_data_url(const std::filesystem::path& media_folder, std::string_view path);

// The preview's file name: "<month folder>-<stem>-640.jpg".
std::string thumbnail_name(const std::filesystem::path& picture);

// Pictures of a conversation's folder ("pictureRefused").
bool has_picture_extension(const std::filesystem::path& path);
Error picture_refused(std::string_view path, std::string_view detail);
Result<std::filesystem::path> check_picture_file(const std::vector<std::filesystem::path>& roots,
                                                 const std::filesystem::path& folder, std::string_view path);
// None when the picture is in the media library already (the page shows it
// from there); else the picture (PNG, JPEG, GIF or WebP, at most 10 MiB).
Result<std::optional<FolderPicture>> read_picture_data_url(const std::vector<std::filesystem::path>& roots,
                                                           const std::filesystem::path& folder,
                                                           const std::filesystem::path& media_folder,
                                                           std::string_view path);
Result<MediaRef> import_picture(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& folder,
                                const std::filesystem::path& media_folder, std::string_view path);

}  // namespace zqv::runtime::home

namespace zqv::runtime::home {

// The name offered when saving a copy: the first six words of the prompt in
// the picture's note (letters, digits, spaces and hyphens kept) and its
// extension; else the picture's own file name.
std::string suggested_save_name(const std::filesystem::path& picture);

}  // namespace zqv::runtime::home
