#pragma once
// The media library: images the agent made through image services, each in
// a month folder ("%Y-%m") of the media folder beside a JSON entry (`Note`)
// that describes it; the pages of images the front end is given, and how a
// picture is shown.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

struct NoteTokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  friend bool operator==(const NoteTokens&, const NoteTokens&) = default;
};
inline json::Fields<NoteTokens> describe(json::Tag<NoteTokens>) {
  return json::Fields<NoteTokens>("NoteTokens").def("input", &NoteTokens::input).def("output", &NoteTokens::output);
}

// One entry of the library, written by the media role.
struct Note {
  std::string id;
  std::string kind;  // "image" for an image, the only kind used
  std::string file;  // the image file, in the same month folder
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string created;  // RFC 3339
  std::optional<std::string> prompt;
  std::optional<std::string> model;  // the image model's display name
  std::optional<std::string> shape;
  std::optional<std::string> chat;
  std::optional<std::string> model_id;  // image usage is counted under it
  std::optional<std::string> service;
  std::optional<NoteTokens> tokens;
  friend bool operator==(const Note&, const Note&) = default;
};
inline json::Fields<Note> describe(json::Tag<Note>) {
  return json::Fields<Note>("Note")
      .req("id", &Note::id)
      .def("kind", &Note::kind)
      .req("file", &Note::file)
      .req("mime", &Note::mime)
      .def("width", &Note::width)
      .def("height", &Note::height)
      .req("created", &Note::created)
      .def("prompt", &Note::prompt)
      .def("model", &Note::model)
      .def("shape", &Note::shape)
      .def("chat", &Note::chat)
      .def("modelId", &Note::model_id)
      .def("service", &Note::service)
      .def("tokens", &Note::tokens);
}

// Reads an entry file's complete text.
Result<Note> read_note(std::string_view text);

// One image of a library page.
struct ImageItem {
  std::string id;
  std::filesystem::path path;  // the month folder joined with the entry's file
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string created;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::string> shape;
  std::optional<std::string> chat;
  friend bool operator==(const ImageItem&, const ImageItem&) = default;
};
inline json::Fields<ImageItem> describe(json::Tag<ImageItem>) {
  return json::Fields<ImageItem>("ImageItem")
      .req("id", &ImageItem::id)
      .req("path", &ImageItem::path)
      .req("mime", &ImageItem::mime)
      .opt("width", &ImageItem::width)
      .opt("height", &ImageItem::height)
      .req("created", &ImageItem::created)
      .opt("prompt", &ImageItem::prompt)
      .opt("model", &ImageItem::model)
      .opt("shape", &ImageItem::shape)
      .opt("chat", &ImageItem::chat);
}

struct ImagePage {
  std::vector<ImageItem> items;  // newest first
  bool more = false;             // images follow the last one
  friend bool operator==(const ImagePage&, const ImagePage&) = default;
};
inline json::Fields<ImagePage> describe(json::Tag<ImagePage>) {
  return json::Fields<ImagePage>("ImagePage").req("items", &ImagePage::items).req("more", &ImagePage::more);
}

// How to show a picture: outside the library, as a data URL of the whole
// file...
struct FolderPicture {
  std::string url;
  std::string mime;
  friend bool operator==(const FolderPicture&, const FolderPicture&) = default;
};
inline json::Fields<FolderPicture> describe(json::Tag<FolderPicture>) {
  return json::Fields<FolderPicture>("Folder").req("url", &FolderPicture::url).req("mime", &FolderPicture::mime);
}
// ...or inside it, where the front end reaches it by the library's own means.
struct LibraryPicture {
  friend bool operator==(const LibraryPicture&, const LibraryPicture&) = default;
};
using MediaRef = std::variant<FolderPicture, LibraryPicture>;
inline json::Tagged<MediaRef> describe(json::Tag<MediaRef>) {
  return json::Tagged<MediaRef>("MediaRef", "source")
      .variant<FolderPicture>("folder")
      .variant<LibraryPicture>("library");
}

// An instant read from an RFC 3339 timestamp, comparable across offsets.
struct Instant {
  std::int64_t seconds = 0;      // since the Unix epoch, UTC
  std::uint32_t nanosecond = 0;  // fraction of the second
  friend auto operator<=>(const Instant&, const Instant&) = default;
};
// "2026-03-01T12:30:05.25+01:00" and the like; none when it doesn't read.
std::optional<Instant> parse_rfc3339(std::string_view text);

// The image an entry of `month_folder` shows, or none when the entry isn't
// listed: its kind isn't "image", its file names a subfolder, the file isn't
// a regular file (a symbolic link is not one) or its creation time doesn't
// read.
std::optional<ImageItem> media_entry_image(const std::filesystem::path& month_folder, const Note& note);

// A month folder of the media folder: a directory (not a link to one) whose
// name is 7 bytes of digits and "-", with "-" fifth.
struct MonthFolder {
  std::string name;
  std::filesystem::path path;
};
std::optional<MonthFolder> is_month_folder(const std::filesystem::directory_entry& entry);

// A page's cursor: the creation time and id of the last image shown.
struct PageCursor {
  Instant created;
  std::string id;
};
// True when there is no cursor or (created, id) comes strictly before it.
bool before_cursor(const std::optional<PageCursor>& cursor, const Instant& created, std::string_view id);

}  // namespace zqv::runtime
