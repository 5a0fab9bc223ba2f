/*
 * Stores generated pictures on disk and describes each in a JSON note. A save sniffs the type from
 * the bytes, claims an unused random name in the month folder, writes the picture, decodes it for
 * its size, writes the note and lastly makes the preview. A batch repeats this in order and puts
 * the request's usage on the first note only. The folder is the only shared state, and exclusive
 * file creation keeps parallel saves apart.
 */
#include "zqv-media/detail/library.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-image/image.hpp"

namespace zqv::media {
namespace {

constexpr std::uint32_t kChatPreview = 512;

// The token counts in the form the note writes; note_text copies them over from TokenUsage.
struct Tokens {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
};
json::Fields<Tokens> describe(json::Tag<Tokens>) {
  return json::Fields<Tokens>("NoteTokens").req("input", &Tokens::input).req("output", &Tokens::output);
}

// The note as written: members in the byte order of their names.
struct NoteRecord {
  std::optional<std::string> chat;
  std::optional<double> cost;
  std::string created;
  std::vector<std::string> edited_from;
  std::string file;
  std::optional<std::uint32_t> height;
  std::string id;
  // note_text never sets this, so each note carries the default.
  std::string kind = "image";
  std::string mime;
  std::string model;
  std::string model_id;
  std::string prompt;
  std::optional<std::string> quality;
  std::optional<std::string> revised_prompt;
  std::string service;
  std::string shape;
  std::optional<Tokens> tokens;
  std::optional<std::uint32_t> width;
};
// A new key must go in at its byte-order place, both here and in the struct. "model" stands before
// "modelId" because a prefix sorts first.
json::Fields<NoteRecord> describe(json::Tag<NoteRecord>) {
  return json::Fields<NoteRecord>("Note")
      .opt("chat", &NoteRecord::chat)
      .opt("cost", &NoteRecord::cost)
      .req("created", &NoteRecord::created)
      .req("editedFrom", &NoteRecord::edited_from)
      .req("file", &NoteRecord::file)
      .opt("height", &NoteRecord::height)
      .req("id", &NoteRecord::id)
      .req("kind", &NoteRecord::kind)
      .req("mime", &NoteRecord::mime)
      .req("model", &NoteRecord::model)
      .req("modelId", &NoteRecord::model_id)
      .req("prompt", &NoteRecord::prompt)
      .opt("quality", &NoteRecord::quality)
      .opt("revisedPrompt", &NoteRecord::revised_prompt)
      .req("service", &NoteRecord::service)
      .req("shape", &NoteRecord::shape)
      .opt("tokens", &NoteRecord::tokens)
      .opt("width", &NoteRecord::width);
}

struct Kind {
  std::string_view mime;
  std::string_view extension;
};

// Goes by the content alone, never by what the service claimed. Unrecognized bytes are still kept,
// as "bin". The last line takes every remaining type as SVG, so a further type from the sniffer
// needs its own branch above it.
Kind kind_of(std::string_view bytes) {
  const std::optional<std::string_view> sniffed = image::sniff_image_mime(bytes);
  if (!sniffed) return {"application/octet-stream", "bin"};
  if (*sniffed == "image/png") return {*sniffed, "png"};
  if (*sniffed == "image/jpeg") return {*sniffed, "jpg"};
  if (*sniffed == "image/webp") return {*sniffed, "webp"};
  if (*sniffed == "image/gif") return {*sniffed, "gif"};
  return {*sniffed, "svg"};
}

struct Clock {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

Clock now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // 1'700'000'000'250'000'000 ns splits into 1'700'000'000 s and 250'000'000 ns. The split expects
  // a time after 1970, as an earlier one would leave a negative remainder for the unsigned field.
  return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

std::tm local_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The reentrant form fills the caller's struct, so saves on different threads don't share a
  // buffer as they would with localtime.
  localtime_r(&t, &tm);
  return tm;
}

std::string month_name(std::int64_t seconds) {
  const std::tm tm = local_time(seconds);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m", &tm);
  return buffer;
}

}  // namespace

std::string rfc3339_local(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::tm tm = local_time(seconds);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buffer;
  if (nanoseconds != 0) {
    char fraction[24];
    // The coarsest unit is tried first, since whole milliseconds would pass the microsecond test
    // too. 250'000'000 gives ".250", 1'500'000 gives ".001500" and 42 gives ".000000042".
    if (nanoseconds % 1'000'000 == 0) std::snprintf(fraction, sizeof fraction, ".%03u", nanoseconds / 1'000'000);
    else if (nanoseconds % 1'000 == 0) std::snprintf(fraction, sizeof fraction, ".%06u", nanoseconds / 1'000);
    else std::snprintf(fraction, sizeof fraction, ".%09u", nanoseconds);
    out += fraction;
  }
  const long offset = tm.tm_gmtoff;
  // The sign is taken off before dividing, so that the minutes don't come out negative: -12600 s
  // gives 12600, then 3 hours and 210 % 60 = 30 minutes, written "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude / 60) % 60);
  return out + zone;
}

Result<std::string> note_text(const NoteFacts& facts, const SaveDetails& details) {
  NoteRecord note;
  note.chat = details.chat;
  // JSON has no form for NaN or infinity, so such a cost is left out of the note.
  if (details.cost && std::isfinite(*details.cost)) note.cost = details.cost;
  note.created = facts.created;
  note.edited_from = details.edited_from;
  note.file = facts.file;
  note.height = facts.height;
  note.id = facts.id;
  note.mime = facts.mime;
  note.model = details.model;
  note.model_id = details.model_id;
  note.prompt = details.prompt;
  note.quality = details.quality;
  note.revised_prompt = details.revised_prompt;
  note.service = details.service;
  note.shape = details.shape;
  if (details.tokens) note.tokens = Tokens{details.tokens->input, details.tokens->output};
  note.width = facts.width;
  return json::write_indented(note);
}

Result<SavedImage> save_to_library(const std::filesystem::path& data_folder, const std::string& bytes,
                                   const SaveDetails& details) {
  const Kind kind = kind_of(bytes);
  const Clock started = now();
  const std::filesystem::path month = data_folder / "media" / month_name(started.seconds);
  std::error_code ec;
  std::filesystem::create_directories(month, ec);
  // A month folder that already exists is no error here; only a real failure ends the save.
  if (ec) return fail(fs::os_error("create", month, ec.value()));

  SavedImage saved;
  saved.mime = std::string(kind.mime);
  for (;;) {
    saved.id = "m_" + crypto::random_hex(4);
    saved.path = month / (saved.id + "." + std::string(kind.extension));
    // Creating the file and claiming its name are one step, so two saves that draw the same id
    // can't both write to it.
    Result<fs::File> file = fs::open_file(saved.path, fs::Open::create_new, 0644);
    if (!file) {
      std::error_code exists_ec;
      // Tells a taken name from a real failure. symlink_status doesn't follow links, so a dangling
      // link also counts as taken. When the check itself fails, the open error is returned;
      // without the exists_ec test the loop could go on forever.
      if (std::filesystem::symlink_status(saved.path, exists_ec).type() != std::filesystem::file_type::not_found &&
          !exists_ec) {
        continue;  // the name is taken: draw another
      }
      return fail(std::move(file.error()));
    }
    ZQV_CHECK(file->write_all(bytes));
    // The close is checked as well, because a write error may show only then.
    ZQV_CHECK(file->close());
    break;
  }

  // A picture that can't be decoded is still a successful save: it gets its note, but no size and
  // no preview.
  std::optional<image::Rgba> decoded = image::decode_image(bytes);
  if (decoded) {
    saved.width = decoded->width;
    saved.height = decoded->height;
  }
  // The note's time is taken anew, after the write and the decoding. A save that runs over the end
  // of a month therefore lies in the old month's folder with a created time in the new one.
  const Clock finished = now();
  NoteFacts facts{saved.id,     saved.path.filename().string(),
                  saved.mime,   saved.width,
                  saved.height, rfc3339_local(finished.seconds, finished.nanoseconds)};
  ZQV_TRY(std::string text, note_text(facts, details));
  fs::WriteOptions options;
  options.temp = fs::TempName::dot_pid_part;
  options.remove_temp_on_failure = true;
  ZQV_CHECK(fs::write_atomic(month / (saved.id + ".json"), text, options));
  // The preview goes back in the result and isn't written to the library here.
  if (decoded) saved.thumbnail = image::make_thumbnail(*decoded, kChatPreview);
  return saved;
}

Result<std::vector<SavedImage>> save_batch(const std::filesystem::path& data_folder,
                                           const std::vector<std::string>& images, const SaveDetails& details) {
  std::vector<SavedImage> saved;
  for (std::size_t i = 0; i < images.size(); ++i) {
    SaveDetails these = details;
    // The usage covers the whole request. If three pictures cost 300 tokens together, repeating
    // the figure would make the notes add up to 900.
    if (i > 0) {
      these.tokens.reset();
      these.cost.reset();
    }
    // On an error the caller gets only that error, while pictures saved earlier in the batch stay
    // on disk with their notes.
    ZQV_TRY(SavedImage one, save_to_library(data_folder, images[i], these));
    saved.push_back(std::move(one));
  }
  return saved;
}

}  // namespace zqv::media
