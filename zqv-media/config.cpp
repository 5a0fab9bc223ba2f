/*
 * Turns the app folder's JSON files and the credential reader into answers for the media tool.
 * Settings go through one reader that falls back to an empty record, and the model list, the
 * approval check and the private-model check all build on it. A picked model then leads to its
 * key, which is released only while the address saved with it matches the model's. No state is
 * kept between calls, so two calls in a row may see different settings.
 */
#include "zqv-media/config.hpp"

#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/net/address.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::media {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The JSON text inside a credential entry. Both members are required, so an entry without an
// origin gives no key at all.
struct BoundKey {
  std::string origin;
  std::string key;
};
json::Fields<BoundKey> describe(json::Tag<BoundKey>) {
  return json::Fields<BoundKey>("BoundKey").req("origin", &BoundKey::origin).req("key", &BoundKey::key);
}

}  // namespace

SettingsFile read_media_settings(const std::filesystem::path& app_folder) {
  auto text = read_whole(app_folder / "settings.json");
  if (!text) return {};
  auto settings = json::read<SettingsFile>(*text);
  // A failed read drops all settings together: no models, no default and an empty approval word,
  // which command_approval_is_never answers with false.
  return settings ? std::move(*settings) : SettingsFile{};
}

std::vector<ImageModel> image_models(const std::filesystem::path& app_folder) {
  const SettingsFile settings = read_media_settings(app_folder);
  std::vector<ImageModel> models;
  for (const Entry& e : settings.models) {
    // ImageModel needs a provider, so an image entry without one is left out.
    if (e.purpose != "image" || !e.provider) continue;
    models.push_back({e.id, e.name, *e.provider, e.base_url, e.model, e.edits});
  }
  // With ids a, b, c and default c the result is c, a, b. The front place matters because
  // pick_image_model falls back to it. A default that names no image model leaves the order alone.
  if (settings.default_image_model) {
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (models[i].id != *settings.default_image_model) continue;
      ImageModel first = std::move(models[i]);
      models.erase(models.begin() + static_cast<std::ptrdiff_t>(i));
      models.insert(models.begin(), std::move(first));
      break;
    }
  }
  return models;
}

std::optional<std::string> chat_image_model(const std::filesystem::path& app_folder, std::string_view thread_id) {
  auto text = read_whole(app_folder / "chats.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto models = value->find("imageModels");
  if (models == value->end() || !models->is_object()) return std::nullopt;
  auto choice = models->find(std::string(thread_id));
  if (choice == models->end() || !choice->is_string()) return std::nullopt;
  return choice->get<std::string>();
}

std::optional<ImageModel> pick_image_model(const std::vector<ImageModel>& models,
                                           const std::optional<std::string>& wanted) {
  if (models.empty()) return std::nullopt;
  const std::string_view text = wanted ? text::trim(*wanted) : std::string_view();
  if (!text.empty()) {
    for (const ImageModel& m : models) {
      // Id and name are tested model by model, so an earlier model's matching name wins over a
      // later model's matching id.
      if (m.id == text || text::equal_ascii_ci(m.name, text)) return m;
    }
  }
  return models.front();
}

// The leading newline is part of the entry's name; a lookup without it would ask for a different
// entry.
std::string model_key_entry(std::string_view model_id) { return "\nmodel-key:" + std::string(model_id); }

std::optional<std::string> image_model_key(const KeyReader& read_key, const ImageModel& model) {
  if (!read_key) return std::nullopt;
  std::optional<std::string> stored = read_key(model_key_entry(model.id));
  if (!stored) return std::nullopt;
  auto bound = json::read<BoundKey>(*stored);
  if (!bound) return std::nullopt;
  // Only the model's address is normalized here. The stored origin is compared as it stands, so it
  // must have been saved in the normalized form.
  const std::optional<std::string> origin = net::normalize_http_url(model.base_url);
  if (!origin || *origin != bound->origin) return std::nullopt;  // a key never goes to another address
  return std::move(bound->key);
}

bool command_approval_is_never(const std::filesystem::path& app_folder) {
  return read_media_settings(app_folder).command_approval == "never";
}

bool chat_model_is_private(const std::filesystem::path& app_folder, const std::optional<std::string>& model_name) {
  if (!model_name) return true;
  if (*model_name == "zqv-prose" || *model_name == "zqv-precise") return true;
  constexpr std::string_view prefix = "zqv-m-";
  if (!model_name->starts_with(prefix)) return false;
  const std::string_view id = std::string_view(*model_name).substr(prefix.size());
  // For "zqv-m-abc" the id sought is "abc", among entries of every purpose. The first entry with
  // that id decides, and an unknown id counts as not private.
  for (const Entry& e : read_media_settings(app_folder).models) {
    if (e.id != id) continue;
    return e.kind == "server" || net::is_private_address(e.base_url);
  }
  return false;
}

}  // namespace zqv::media
