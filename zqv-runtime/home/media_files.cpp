/*
 * Lists the pictures of the media folder page by page and turns picture files into base64 data
 * URLs, whole or as JPEG previews kept in a `.thumbs` folder. Paths into the media folder pass
 * check_media_path, and reading goes on with the resolved path it returns, not the caller's text.
 * Pictures from a conversation's folders go through check_picture_file instead, and
 * read_picture_data_url chooses between the two routes. The bytes, not the extension, decide the
 * MIME type of a URL. Reads of originals are capped in size.
 */
#include "zqv-runtime/home/media_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-image/image.hpp"
#include "zqv-runtime/home/conversation_file.hpp"
#include "zqv-runtime/home/detail/media_notes.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;

// Carries the path but no reason, so the checks in check_media_path all look the same to the
// caller.
Error media_refused(std::string_view path) { return Problem("mediaRefused").with_str_param("path", path).into_error(); }
Error media_refused_because(std::string_view detail) {
  return Problem("mediaRefused").with_detail(detail).into_error();
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + crypto::base64_encode(bytes);
}

// The offset ("Z", "+05:30") at the end of an RFC 3339 text, in seconds.
std::optional<long> written_offset(std::string_view text) {
  if (text.ends_with('Z') || text.ends_with('z')) return 0;
  if (text.size() < 6) return std::nullopt;
  const std::string_view zone = text.substr(text.size() - 6);
  if ((zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(zone[1]) || !digit(zone[2]) || !digit(zone[4]) || !digit(zone[5])) return std::nullopt;
  const long seconds =
      ((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600L + ((zone[4] - '0') * 10 + (zone[5] - '0')) * 60L;
  return zone[0] == '-' ? -seconds : seconds;
}

// Shifting first lets gmtime_r, which knows only UTC, yield the month as the writer's clock showed
// it. "2024-05-31T23:30:00-02:00" is already June in UTC, but with its offset of -7200 the result
// is "2024-05".
std::string month_at(std::int64_t seconds, long offset) {
  const std::time_t shifted = static_cast<std::time_t>(seconds + offset);
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m", &tm);
  return buffer;
}

// Newest first, and the higher id first among equal instants, so that pictures created together
// keep one fixed order from page to page.
bool sorts_before(const std::pair<Instant, ImageItem>& a, const std::pair<Instant, ImageItem>& b) {
  if (a.first != b.first) return a.first > b.first;
  return a.second.id > b.second.id;
}

// An empty optional from read_at_most means the file exceeds the cap and becomes a refusal; a read
// error is passed on unchanged.
Result<std::string> read_media_file(const stdfs::path& path) {
  ZQV_TRY(std::optional<std::string> bytes, read_at_most(path, kMaxMediaBytes));
  if (!bytes) return fail(media_refused_because("too large"));
  return std::move(*bytes);
}

// Stands in "x" for a part that is empty or not UTF-8, so the name built from it is valid text.
std::string text_or_x(const stdfs::path& part) {
  const std::string text = part.string();
  return text.empty() || !text::is_valid_utf8(text) ? "x" : text;
}

}  // namespace

// Accepts an absolute path to a regular file that resolves to a place inside the media folder, and
// returns the resolved path.
Result<stdfs::path> check_media_path(const stdfs::path& media_folder, std::string_view candidate) {
  const stdfs::path path(candidate);
  if (!path.is_absolute()) return fail(media_refused(candidate));
  std::error_code ec;
  // Must look at the path as given, before it is resolved: canonical_path follows links, after
  // which a link in last position could no longer be told from its target.
  const stdfs::file_status own = stdfs::symlink_status(path, ec);
  if (ec || own.type() == stdfs::file_type::not_found || own.type() == stdfs::file_type::symlink) {
    return fail(media_refused(candidate));
  }
  // Both sides are resolved because the media folder may itself be reached through a link;
  // comparing a resolved path with an unresolved folder would then refuse its own files.
  Result<stdfs::path> folder = fs::canonical_path(media_folder);
  Result<stdfs::path> resolved = fs::canonical_path(path);
  if (!folder || !resolved || !fs::starts_with_components(*resolved, *folder)) return fail(media_refused(candidate));
  if (stdfs::symlink_status(*resolved, ec).type() != stdfs::file_type::regular || ec) {
    return fail(media_refused(candidate));
  }
  return std::move(resolved).value();
}

// Returns one page, newest first. The cursor is the creation time and id handed in by the caller;
// a `before` that does not parse leaves it unset, and the listing starts at the newest month.
ImagePage list_media_page(const stdfs::path& media_folder, const std::optional<std::string>& before,
                          std::string_view before_id, std::size_t page_size) {
  std::optional<PageCursor> cursor;
  std::optional<std::string> last_month;
  if (before) {
    if (auto instant = parse_rfc3339(*before)) {
      cursor = PageCursor{*instant, std::string(before_id)};
      last_month = month_at(instant->seconds, written_offset(*before).value_or(0));
    }
  }
  ImagePage page;
  std::error_code ec;
  stdfs::directory_iterator entries(media_folder, ec);
  if (ec) return page;
  std::vector<MonthFolder> months;
  for (const stdfs::directory_entry& entry : entries) {
    if (auto month = is_month_folder(entry)) months.push_back(std::move(*month));
  }
  // Descending names put the latest month first, so the months can be read one at a time and the
  // walk can stop early.
  std::sort(months.begin(), months.end(), [](const MonthFolder& a, const MonthFolder& b) { return a.name > b.name; });
  std::vector<std::pair<Instant, ImageItem>> found;
  for (const MonthFolder& month : months) {
    // Skips only the months after the cursor's. With a cursor in "2024-05", "2024-06" is passed
    // over while "2024-05" itself is still read, since it may hold older pictures.
    if (last_month && month.name > *last_month) continue;
    std::vector<std::pair<Instant, ImageItem>> here;
    stdfs::directory_iterator notes(month.path, ec);
    // A month that can't be opened is left out, and the others are still listed.
    if (ec) continue;
    for (const stdfs::directory_entry& entry : notes) {
      if (auto item = media_item_from_note(entry, month.path, cursor)) {
        here.emplace_back(*parse_rfc3339(item->created), std::move(*item));
      }
    }
    std::sort(here.begin(), here.end(), sorts_before);
    for (auto& item : here) found.push_back(std::move(item));
    // Needs one item beyond the page, to know that more follow. With a page size of 20 and months
    // of 15 and 10 pictures, it stops at 25, sets `more` and cuts to 20; at exactly 20 it goes on
    // to the next month.
    if (found.size() > page_size) break;
  }
  page.more = found.size() > page_size;
  if (page.more) found.resize(page_size);
  for (auto& [created, item] : found) page.items.push_back(std::move(item));
  return page;
}

Result<std::string> media_file_data_url(const stdfs::path& media_folder, std::string_view path) {
  ZQV_TRY(const stdfs::path real, check_media_path(media_folder, path));
  ZQV_TRY(const std::string bytes, read_media_file(real));
  const std::optional<std::string_view> mime = image::sniff_image_mime(bytes);
  if (!mime) return fail(media_refused_because("not an image"));
  return data_url(*mime, bytes);
}

// Joins month folder, stem and preview size, so a different size gets a different file. A picture
// "a.png" in "2024-05" gives "2024-05-a-", then the size and ".jpg".
std::string thumbnail_name(const stdfs::path& picture) {
  return text_or_x(picture.parent_path().filename()) + "-" + text_or_x(picture.stem()) + "-" +
         std::to_string(kLibraryPreview) + ".jpg";
}

Result<std::string> media_thumbnail_data_url(const stdfs::path& media_folder, std::string_view path) {
  ZQV_TRY(const stdfs::path real, check_media_path(media_folder, path));
  const stdfs::path thumbs = media_folder / ".thumbs";
  const stdfs::path kept = thumbs / thumbnail_name(real);
  // A kept file counts only if its bytes are a JPEG; a missing or damaged one leads to a new
  // preview, which replaces it.
  if (Result<std::string> cached = fs::read_file(kept); cached && image::sniff_image_mime(*cached) == "image/jpeg") {
    return data_url("image/jpeg", *cached);
  }
  ZQV_TRY(const std::string bytes, read_media_file(real));
  std::optional<std::string> preview = image::thumbnail_from_bytes(bytes, kLibraryPreview);
  // When no preview can be made, the picture itself is sent, under the checks of
  // media_file_data_url.
  if (!preview) return media_file_data_url(media_folder, path);
  // Keeping the preview is a saving, never a failure of the call.
  static std::atomic<std::uint64_t> counter{0};
  // Process id and counter keep concurrent writers, in this process or another, off each other's
  // temporary file. It lies beside the final name, so the rename stays on one file system and
  // readers never see a half-written preview.
  stdfs::path temp = kept;
  temp.replace_extension(std::to_string(::getpid()) + "." + std::to_string(++counter) + ".part");
  std::error_code ec;
  stdfs::create_directories(thumbs, ec);
  if (Result<fs::File> file = fs::open_file(temp, fs::Open::create_or_replace, 0644); file) {
    if (file->write_all(*preview) && file->close()) stdfs::rename(temp, kept, ec);
  }
  // Clears what a failed write or rename left behind; after a successful rename there is nothing
  // to remove, and the error code is ignored.
  stdfs::remove(temp, ec);
  return data_url("image/jpeg", *preview);
}

// Judges the name alone, ignoring ASCII case: "A.PNG" passes, while a name with no extension or a
// bare final dot does not.
bool has_picture_extension(const stdfs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() < 2 || !text::is_valid_utf8(extension)) return false;
  std::string bare = extension.substr(1);
  for (char& c : bare) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return bare == "png" || bare == "jpg" || bare == "jpeg" || bare == "gif" || bare == "webp";
}

Error picture_refused(std::string_view path, std::string_view detail) {
  return conversation_file_refusal("pictureRefused", path, detail);
}

Result<stdfs::path> check_picture_file(const std::vector<stdfs::path>& roots, const stdfs::path& folder,
                                       std::string_view path) {
  return check_conversation_file(roots, folder, path, "pictureRefused", has_picture_extension, "not a picture");
}

// An empty optional is a success: the path already names a picture in the media folder, so no
// bytes are read. A relative path never takes that way, as check_media_path refuses it, and is
// checked against the roots and folder.
Result<std::optional<FolderPicture>> read_picture_data_url(const std::vector<stdfs::path>& roots,
                                                           const stdfs::path& folder, const stdfs::path& media_folder,
                                                           std::string_view path) {
  if (has_picture_extension(stdfs::path(path)) && check_media_path(media_folder, path)) {
    return std::optional<FolderPicture>();
  }
  ZQV_TRY(const stdfs::path real, check_picture_file(roots, folder, path));
  ZQV_TRY(std::optional<std::string> bytes, read_at_most(real, kMaxPictureBytes));
  if (!bytes) return fail(picture_refused(path, "too large"));
  const std::optional<std::string_view> mime = image::sniff_image_mime(*bytes);
  // SVG is refused even when recognised as an image.
  if (!mime || *mime == "image/svg+xml") return fail(picture_refused(path, "not a picture"));
  return std::optional<FolderPicture>(FolderPicture{data_url(*mime, *bytes), std::string(*mime)});
}

// Turns the empty optional of read_picture_data_url into a LibraryPicture, so callers can tell a
// reference to the library from imported bytes.
Result<MediaRef> import_picture(const std::vector<stdfs::path>& roots, const stdfs::path& folder,
                                const stdfs::path& media_folder, std::string_view path) {
  ZQV_TRY(std::optional<FolderPicture> picture, read_picture_data_url(roots, folder, media_folder, path));
  if (!picture) return MediaRef(LibraryPicture{});
  return MediaRef(std::move(*picture));
}

// Builds the name from the first six words of the prompt in the JSON note beside the picture. "A
// red fox, at dawn in the snow" for a PNG gives "A red fox at dawn in.png". A missing or
// unreadable note leaves the prompt empty.
std::string suggested_save_name(const stdfs::path& picture) {
  std::string extension = picture.extension().string();
  extension = extension.size() > 1 && text::is_valid_utf8(extension) ? extension.substr(1) : "png";
  std::string prompt;
  stdfs::path note = picture;
  note.replace_extension(".json");
  if (Result<std::string> text = fs::read_file(note)) {
    if (auto value = json::parse(*text); value && value->is_object()) {
      if (auto it = value->find("prompt"); it != value->end() && it->is_string()) prompt = it->get<std::string>();
    }
  }
  std::string words;
  std::size_t count = 0;
  std::string word;
  const auto flush = [&] {
    // Runs of white space produce empty words, which don't count towards the six.
    if (word.empty() || count == 6) return;
    if (!words.empty()) words += ' ';
    words += word;
    ++count;
    word.clear();
  };
  text::for_each_char(prompt, [&](char32_t c) {
    if (text::is_white_space(c)) flush();
    else text::append_utf8(word, c);
  });
  // The last word has no white space after it, so it is still waiting here.
  flush();
  std::string kept;
  // Dropping everything but letters, digits, spaces and hyphens keeps slashes and dots of the
  // prompt out of the file name.
  text::for_each_char(words, [&](char32_t c) {
    if (c == U' ' || c == U'-' || text::is_letter_or_digit(c)) text::append_utf8(kept, c);
  });
  const std::string_view trimmed = text::trim(kept);
  // A prompt of symbols alone ends up empty here, and the picture's own file name is used instead.
  if (!trimmed.empty()) return std::string(trimmed) + "." + extension;
  const std::string own = picture.filename().string();
  return !own.empty() && text::is_valid_utf8(own) ? own : "image.png";
}

}  // namespace zqv::runtime::home
