/*
 * Describes the create_image tool and carries out calls to it. A call passes from call_media_tool
 * to run_create_image, which reads the arguments, picks a model and its key, loads the images to
 * change, asks for consent where the chat needs it, and only then sends the request. What comes
 * back is saved first and reported second, as text, thumbnails and a record under "_meta". Once
 * the tool's name is accepted, problems are returned as ordinary results marked isError, so their
 * wording is written to be acted on in the chat.
 */
#include "zqv-media/detail/tool.hpp"

#include <chrono>

#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-image/image.hpp"
#include "zqv-mcp/consent.hpp"
#include "zqv-mcp/settings_view.hpp"
#include "zqv-media/detail/library.hpp"

namespace zqv::media {
namespace {

using json::Value;

// The schema's maxItems and the refusal text in run_create_image repeat this number by hand, so
// change all three together.
constexpr std::size_t kMaxEdits = 4;
// 20 × 1024 × 1024 bytes. A file of exactly this size still passes.
constexpr std::uint64_t kMaxEditBytes = 20'971'520;
constexpr std::string_view kLog = "zqv-media: ";

// Ties a provider id to the service that speaks its request form, the name shown to people and the
// number of images one edit may take.
struct ServiceRow {
  ImageService service;
  std::string_view name;
  std::size_t max_inputs;
};

// A provider without a row here can't make images: run_create_image ends with an error on nullopt.
std::optional<ServiceRow> service_row(std::string_view provider) {
  if (provider == "openrouter") return ServiceRow{ImageService::openrouter, "OpenRouter", 4};
  if (provider == "google") return ServiceRow{ImageService::google, "Google", 4};
  if (provider == "openai") return ServiceRow{ImageService::openai, "OpenAI", 4};
  // One input, because xai_post sends only the first; a higher limit would drop the others without
  // a word.
  if (provider == "xai") return ServiceRow{ImageService::xai, "SpaceXAI", 1};
  return std::nullopt;
}

// Null means either that v isn't an object or that the key is absent. A key set to JSON null gives
// a pointer to that null, so callers still check the type. The pointer leads into v and lasts no
// longer than it.
const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

Value nullable(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

// The message goes out twice, as the text content and as "detail" in the record. Model and service
// are null in the record when the call fails before a model is picked.
Value error_result(std::string_view kind, const std::optional<std::string>& model,
                   const std::optional<std::string>& service, const std::string& message) {
  Value record{{"kind", "image"},
               {"error", std::string(kind)},
               {"model", nullable(model)},
               {"service", nullable(service)},
               {"detail", message}};
  return Value{{"content", Value::array({Value{{"type", "text"}, {"text", message}}})},
               {"isError", true},
               {"_meta", Value{{"marrowby/media", std::move(record)}}}};
}

// These words are the "error" values in the record, next to ones such as "badRequest" and "noKey"
// that run_create_image passes itself.
std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::key_rejected: return "keyRejected";
    case FailureKind::refused: return "refused";
    case FailureKind::limit: return "limit";
    case FailureKind::blocked: return "blocked";
    // Leaves the switch without a default, so a compiler can warn about a new kind that has no
    // case, while the fallback stays below.
    case FailureKind::failed: break;
  }
  return "failed";
}

// A template, not a finished message: run_create_image fills {service}, {name} and {detail}. A new
// placeholder needs its own replacement there, or it reaches the reader as it stands.
std::string failure_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::key_rejected:
      return "{service} didn't accept the key for {name}. Ask the person to check it in Settings \u25b8 Models. "
             "{service} said: {detail}";
    case FailureKind::refused:
      return "{service} turned this description down. Offer the person a way round it, such as describing the "
             "scene without naming real people, brands or logos. {service} said: {detail}";
    case FailureKind::limit:
      return "{service} refused because of the person's account: a spending limit, no credit left, too many "
             "requests, or a model this key may not use. {service} said: {detail}";
    case FailureKind::blocked:
      return "{service} won't run {name} for this account: the company that runs the model refused the request, "
             "and it isn't about the description. Suggest the person use another image model (Settings \u25b8 "
             "Models \u25b8 Images), or check this key's settings at {service}. {service} said: {detail}";
    case FailureKind::failed: break;
  }
  return "{name} didn't make the image. {service} said: {detail}";
}

// The steady clock doesn't jump when the system time is changed, so the difference can't be
// negative and the cast to unsigned holds.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Items that aren't strings are skipped, so ["/a.png", 3] gives one path. Without an array the
// result is empty, which makes the call one for a new image.
std::vector<std::string> edit_paths(const Value& arguments) {
  std::vector<std::string> paths;
  if (const Value* edit = member(arguments, "edit"); edit && edit->is_array()) {
    for (const Value& item : *edit) {
      if (item.is_string()) paths.push_back(item.get<std::string>());
    }
  }
  return paths;
}

// No reply, a reply that isn't an object and an action that isn't a string all give the empty
// string, which the caller takes as anything but "accept".
std::string reply_action(const std::optional<Value>& reply) {
  if (!reply) return {};
  const Value* action = member(*reply, "action");
  return action && action->is_string() ? action->get<std::string>() : std::string();
}

Value property(const char* type, const char* description) {
  return Value{{"type", type}, {"description", description}};
}

}  // namespace

// The limits in the schema tell the caller what to send but aren't relied on: parse_count,
// parse_shape and run_create_image check or correct the arguments again.
json::Value media_tool_list() {
  Value shape = property(
      "string", "Default square. Portrait for posters and phone screens, landscape for slides, wide for banners.");
  // These are the words shape_name returns. parse_shape takes "tall" as well, which isn't offered
  // here.
  shape["enum"] = Value::array({"square", "portrait", "landscape", "wide"});
  Value count = property("integer", "How many different images to make. Default 1.");
  count["minimum"] = 1;
  count["maximum"] = 4;
  Value edit = property("array",
                        "Absolute paths of images to change or to work from: one made before (its path is in that "
                        "result) or one the person attached.");
  edit["items"] = Value{{"type", "string"}};
  edit["maxItems"] = 4;
  Value schema{
      {"type", "object"},
      {"required", Value::array({"prompt"})},
      {"additionalProperties", false},
      {"properties", Value{{"prompt", property("string", "What to make, or how to change the image given in edit.")},
                           {"shape", std::move(shape)},
                           {"count", std::move(count)},
                           {"edit", std::move(edit)},
                           {"model", property("string", "Only when the person named which image model to use.")}}}};
  Value tool{
      {"name", "create_image"},
      {"description",
       "Make images from a description, with the image service the person set up, or change an image they have. "
       "Use it whenever the person asks for a picture, photo, illustration, drawing, poster, logo, icon or other "
       "image, or to change one. Describe it in full sentences: the subject, setting, style, colours and mood, and "
       "any words that must appear in it, in quotes. The images are shown to the person in the chat as soon as "
       "they're made: don't describe them at length or repeat their file paths unless asked."},
      {"inputSchema", std::move(schema)},
      {"annotations", Value{{"title", "Make an image"},
                            {"readOnlyHint", false},
                            {"destructiveHint", false},
                            {"idempotentHint", false},
                            {"openWorldHint", true}}}};
  return Value::array({std::move(tool)});
}

// Folds only A to Z, so the result doesn't depend on the locale. " Tall " becomes portrait; an
// unknown word gives nullopt and leaves the default to the caller.
std::optional<Shape> parse_shape(std::string_view word) {
  std::string folded(text::trim(word));
  for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (folded == "square") return Shape::square;
  if (folded == "portrait" || folded == "tall") return Shape::portrait;
  if (folded == "landscape") return Shape::landscape;
  if (folded == "wide") return Shape::wide;
  return std::nullopt;
}

// Gives back one fixed word per shape, so a request for "tall" is saved and reported as
// "portrait".
std::string_view shape_name(Shape shape) {
  switch (shape) {
    case Shape::portrait: return "portrait";
    case Shape::landscape: return "landscape";
    case Shape::wide: return "wide";
    case Shape::square: break;
  }
  return "square";
}

// The result is between 1 and 4 for whatever input: a number out of range is clamped, and anything
// unreadable counts as 1. So 9 gives 4, -2 gives 1, " +3 " gives 3 and "two" gives 1.
std::uint8_t parse_count(const Value* count) {
  const auto limit = [](std::uint64_t n) -> std::uint8_t {
    return n == 0 ? 1 : n > 4 ? 4 : static_cast<std::uint8_t>(n);
  };
  if (count == nullptr) return 1;
  // Our parser keeps "2.0" a float: only integers written as such count.
  if (count->is_number_unsigned()) return limit(count->get<std::uint64_t>());
  // Comes after the unsigned test because that one must catch values above the signed range; read
  // as int64 they would turn negative and give 1 instead of 4.
  if (count->is_number_integer())
    return count->get<std::int64_t>() >= 0 ? limit(static_cast<std::uint64_t>(count->get<std::int64_t>())) : 1;
  if (!count->is_string()) return 1;
  std::string_view text = text::trim(count->get_ref<const std::string&>());
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 1;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since n * 10 + digit would wrap around unnoticed. Digits that
    // don't fit 64 bits count as unreadable and give 1, while a large number that fits is clamped
    // to 4.
    if (n > (UINT64_MAX - digit) / 10) return 1;
    n = n * 10 + digit;
  }
  return limit(n);
}

// The folders an image may be taken from: two in the app folder, then the workspaces in the
// settings. Settings that aren't an object or lack these keys just add nothing. A folder listed
// twice does no harm, as load_edit_image only asks whether one of them holds the file.
std::vector<std::filesystem::path> edit_roots(const std::filesystem::path& app_folder) {
  std::vector<std::filesystem::path> roots{app_folder / "media", app_folder / "workspace"};
  const Value settings = mcp::read_settings_view(app_folder);
  if (const Value* list = member(settings, "workspaces"); list && list->is_array()) {
    for (const Value& item : *list) {
      if (item.is_string()) roots.emplace_back(item.get<std::string>());
    }
  }
  if (const Value* chosen = member(settings, "defaultWorkspace"); chosen && chosen->is_string()) {
    roots.emplace_back(chosen->get<std::string>());
  }
  return roots;
}

// Returns the image, or a full sentence saying why this path can't be used. The place is settled
// before the file is opened, and the type is judged last, as it needs the bytes.
std::variant<InputImage, std::string> load_edit_image(const std::string& path,
                                                      const std::vector<std::filesystem::path>& roots) {
  const auto refuse = [&](std::string_view reason) { return "Can't use " + path + ": " + std::string(reason); };
  const std::filesystem::path given(path);
  if (!given.is_absolute()) return refuse("give its absolute path");
  std::error_code ec;
  // With an error code the call doesn't throw; a failure of any sort is reported as a missing
  // file.
  const std::uintmax_t size = std::filesystem::file_size(given, ec);
  if (ec) return refuse("there's no such file");
  // Only pictures the person has here: a name the model made up must not send any file out.
  Result<std::filesystem::path> real = fs::canonical_path(given);
  bool inside = false;
  for (const std::filesystem::path& root : roots) {
    // A path that can't be resolved never becomes inside, so it ends in the same refusal as one
    // that lies elsewhere.
    if (!real) break;
    // Roots are resolved the same way as the file, or a link on one side would make the two paths
    // differ. A root that can't be resolved is passed over.
    Result<std::filesystem::path> real_root = fs::canonical_path(root);
    if (real_root && fs::starts_with_components(*real, *real_root)) inside = true;
  }
  if (!inside) return refuse("it isn't in the Images library or a workspace; ask the person to attach it");
  if (size > kMaxEditBytes) return refuse("it's larger than 20 MB");
  // Opens the resolved path, the one compared with the roots, not the path as it was given.
  Result<fs::File> file = fs::open_no_follow(*real, fs::Open::read);
  if (!file) return refuse(file.error().message());
  Result<std::string> bytes = file->read_all();
  if (!bytes) return refuse(bytes.error().message());
  // The type is read from the bytes, whatever the file is called, and the same type is later
  // declared to the service.
  const std::optional<std::string_view> mime = image::sniff_image_mime(*bytes);
  if (!mime || (*mime != "image/png" && *mime != "image/jpeg" && *mime != "image/webp")) {
    return refuse("it isn't a PNG, JPEG or WebP image");
  }
  return InputImage{std::move(*bytes), std::string(*mime)};
}

// The checks that need no person come before the consent question, so nobody is asked about a
// request that would be refused anyway. Failures from fail_with name the model and service, which
// is why it's defined only once both are known.
json::Value run_create_image(const json::Value& arguments, const json::Value& meta, const MediaContext& context,
                             mcp::Asker& asker) {
  const Value* prompt_value = member(arguments, "prompt");
  const std::string prompt = prompt_value && prompt_value->is_string()
                                 ? std::string(text::trim(prompt_value->get_ref<const std::string&>()))
                                 : "";
  // Trimmed first, so a prompt of spaces alone counts as empty.
  if (prompt.empty()) {
    return error_result("badRequest", std::nullopt, std::nullopt, "Say what the image should show, in prompt.");
  }
  // An unknown or missing shape isn't an error: the image is made square.
  Shape shape = Shape::square;
  if (const Value* s = member(arguments, "shape"); s && s->is_string()) {
    shape = parse_shape(s->get_ref<const std::string&>()).value_or(Shape::square);
  }
  const std::uint8_t count = parse_count(member(arguments, "count"));
  const std::vector<std::string> paths = edit_paths(arguments);
  const mcp::TurnMeta turn = mcp::read_turn_meta(meta);

  // The model named in the call wins over the one chosen for the chat. A "model" that isn't a
  // string is treated as absent, and with neither the choice is left to pick_image_model.
  std::optional<std::string> wanted;
  if (const Value* m = member(arguments, "model"); m && m->is_string()) wanted = m->get<std::string>();
  else if (turn.thread_id) wanted = chat_image_model(context.app_folder, *turn.thread_id);
  const std::optional<ImageModel> model = pick_image_model(image_models(context.app_folder), wanted);
  if (!model) {
    return error_result("notSetUp", std::nullopt, std::nullopt,
                        "No image service is set up yet. Tell the person they can add one in Settings \u25b8 Models "
                        "\u25b8 Images, then ask again. Don't try another way to make the image.");
  }
  const std::optional<ServiceRow> row = service_row(model->provider);
  if (!row) return error_result("failed", model->name, "the service", model->name + " can't make images here.");
  const std::string service(row->name);
  const auto fail_with = [&](std::string_view kind, const std::string& message) {
    return error_result(kind, model->name, service, message);
  };
  const std::optional<std::string> key = image_model_key(context.read_key, *model);
  if (!key) {
    return fail_with("noKey", "The key for " + model->name +
                                  " couldn't be read. Ask the person to open Settings \u25b8 Models and try it, or add "
                                  "it again.");
  }
  // Counted before loading, so a long list doesn't read a file.
  if (paths.size() > kMaxEdits) return fail_with("badEdit", "At most 4 images can be given in edit.");
  std::vector<InputImage> inputs;
  if (!paths.empty()) {
    const std::vector<std::filesystem::path> roots = edit_roots(context.app_folder);
    for (const std::string& path : paths) {
      auto loaded = load_edit_image(path, roots);
      // One unusable path ends the call; the images before it aren't sent without it.
      if (auto* message = std::get_if<std::string>(&loaded)) return fail_with("badEdit", *message);
      inputs.push_back(std::move(std::get<InputImage>(loaded)));
    }
  }
  // Comes after loading, so a bad path is reported before the model's own limit.
  if (!inputs.empty() && !model->edits) {
    return fail_with("badEdit", model->name +
                                    " can only make new images, not change one. Make a new image instead, describing "
                                    "the changes in full.");
  }
  // Only a row with a limit below kMaxEdits gets here, at present the one with 1. The message says
  // "one image", so a row with a limit of 2 or 3 would need other wording.
  if (inputs.size() > row->max_inputs) {
    return fail_with("badEdit",
                     model->name + " changes one image at a time: call create_image with just one image in edit.");
  }

  // Asks only if the chat's model is private, approvals aren't set to never, and this chat hasn't
  // consented before. Without a thread id there is no stored answer to look up, so such a call is
  // asked each time.
  const bool ask = chat_model_is_private(context.app_folder, turn.model) &&
                   !command_approval_is_never(context.app_folder) &&
                   (!turn.thread_id || !mcp::consent::consent_given(context.app_folder / "media", *turn.thread_id));
  if (ask) {
    const std::string what = inputs.empty() ? "the description goes" : "the description and the image to change go";
    Value params{{"message",
                  "This chat uses a private model, so nothing in it has left this computer. To make the "
                  "image, " +
                      what + " to " + service + ", for " + model->name + ". Send it?"},
                 {"requestedSchema", Value{{"type", "object"}, {"properties", Value::object()}}},
                 {"_meta", Value{{"marrowby/media", Value{{"consent", true},
                                                          {"service", service},
                                                          {"model", model->name},
                                                          {"withImages", !inputs.empty()}}}}}};
    // Only an explicit "accept" goes on. No answer at all ends here too, before anything is sent.
    if (reply_action(asker.ask(params)) != "accept") {
      return fail_with("declined",
                       "The person chose not to send this to " + service +
                           ", to keep the chat private. Nothing was sent. Don't try again unless they ask.");
    }
    if (turn.thread_id) {
      // A failed write is logged and no more: the person has said yes to this request, so it still
      // goes ahead.
      if (Result<void> kept = mcp::consent::remember_consent(context.app_folder / "media", *turn.thread_id); !kept) {
        log::line(kLog, "couldn't remember the answer for this chat: " + kept.error().full_text());
      }
    }
  }

  // Started after the question, so the logged time leaves out the wait for an answer.
  const auto started = std::chrono::steady_clock::now();
  // Moves the inputs away: from here on, look at request.inputs and not at inputs.
  ImageRequest request{prompt, shape, count, std::move(inputs)};
  ImageOutcome outcome = generate_images(row->service, model->base_url, model->model, *key, request);
  if (auto* failure = std::get_if<ServiceFailure>(&outcome)) {
    log::line(kLog, model->provider + " " + model->model + " failed in " + std::to_string(ms_since(started)) + " ms");
    std::string message = text::replace_all(failure_text(failure->kind), "{service}", service);
    message = text::replace_all(message, "{name}", model->name);
    // The service's own text goes in last, so a "{name}" inside it isn't replaced by the steps
    // above.
    message = text::replace_all(message, "{detail}", failure->message);
    return fail_with(failure_kind_name(failure->kind), message);
  }
  // A reference into outcome, whose images and details are read below; outcome must stay alive and
  // unmoved.
  ImageBatch& batch = std::get<ImageBatch>(outcome);
  // Filled by position, so the order must follow the fields of SaveDetails.
  SaveDetails details{
      prompt, batch.revised_prompt, model->name, model->id, service, std::string(shape_name(shape)), turn.thread_id,
      paths,  batch.quality,        batch.usage, batch.cost};
  // If saving fails, the call fails as a whole and returns only the message, without image data.
  Result<std::vector<SavedImage>> saved = save_batch(context.app_folder, batch.images, details);
  if (!saved) {
    return fail_with("failed", "The images were made but couldn't be saved: " + saved.error().full_text());
  }
  log::line(kLog, model->provider + " " + model->model + " made " + std::to_string(saved->size()) + " in " +
                      std::to_string(ms_since(started)) + " ms");

  // Counts what was saved, not what was asked for: a batch may hold fewer images than count.
  const std::size_t n = saved->size();
  std::string paths_text;
  Value files = Value::array();
  Value content = Value::array();
  for (const SavedImage& image : *saved) {
    const std::string path = text::path_text(image.path);
    if (!paths_text.empty()) paths_text += ", ";
    paths_text += path;
    files.push_back(Value{{"id", image.id},
                          {"path", path},
                          {"mime", image.mime},
                          {"width", image.width ? Value(*image.width) : Value(nullptr)},
                          {"height", image.height ? Value(*image.height) : Value(nullptr)}});
  }
  const std::string first = n == 1 ? "Made 1 image with " + model->name + " (" + std::string(shape_name(shape)) + ")."
                                   : "Made " + std::to_string(n) + " images with " + model->name + " (" +
                                         std::string(shape_name(shape)) + ").";
  // The paths are spelled out because a later call needs them in edit. The text goes in ahead of
  // the thumbnails.
  content.push_back(Value{
      {"type", "text"},
      {"text", first + " The person can see " + (n == 1 ? "it" : "them") + " in the chat. Saved as: " + paths_text +
                   ". To change one, call create_image again with its path in edit."}});
  for (const SavedImage& image : *saved) {
    // An image without a thumbnail is left out of the content only; its path is still in the text
    // and in files.
    if (!image.thumbnail) continue;
    content.push_back(
        Value{{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", crypto::base64_encode(*image.thumbnail)}});
  }
  // Sits under the same "_meta" key as the record of error_result. A reader can tell them apart by
  // "error", which is absent here.
  Value record{{"kind", "image"},
               {"model", model->name},
               {"modelId", model->id},
               {"service", service},
               {"shape", std::string(shape_name(shape))},
               {"prompt", prompt},
               {"revisedPrompt", nullable(batch.revised_prompt)},
               {"files", std::move(files)}};
  return Value{
      {"content", std::move(content)}, {"isError", false}, {"_meta", Value{{"marrowby/media", std::move(record)}}}};
}

// An unknown name is a protocol error, with JSON-RPC's code for invalid params. Everything that
// goes wrong later comes back as a result marked isError.
mcp::CallOutcome call_media_tool(std::string_view name, const json::Value& arguments, const json::Value& meta,
                                 const MediaContext& context, mcp::Asker& asker) {
  if (name != "create_image") return mcp::CallError{-32602, "Unknown tool: " + std::string(name)};
  return run_create_image(arguments, meta, context, asker);
}

}  // namespace zqv::media
