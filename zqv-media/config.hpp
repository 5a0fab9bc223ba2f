#pragma once
// The media role's view of the app's records: the image models of
// "settings.json", the chat's chosen image model in "chats.json", each
// model's key from the credential store (bound to the address it was saved
// for), and whether a chat runs on a private model. Everything is read
// afresh on every call and every fault gives a default, never an error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/record.hpp"

namespace zqv::media {

struct Entry {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> provider;
  std::string base_url;
  std::string model;
  std::string purpose;
  bool edits = false;
};
inline json::Fields<Entry> describe(json::Tag<Entry>) {
  return json::Fields<Entry>("Entry")
      .req("id", &Entry::id)
      .req("name", &Entry::name)
      .def("kind", &Entry::kind)
      .opt("provider", &Entry::provider)
      .req("baseUrl", &Entry::base_url)
      .req("model", &Entry::model)
      .def("purpose", &Entry::purpose)
      .def("edits", &Entry::edits);
}

struct SettingsFile {
  std::vector<Entry> models;
  std::optional<std::string> default_image_model;
  std::string command_approval;
};
inline json::Fields<SettingsFile> describe(json::Tag<SettingsFile>) {
  return json::Fields<SettingsFile>("SettingsFile")
      .def("models", &SettingsFile::models)
      .opt("defaultImageModel", &SettingsFile::default_image_model)
      .def("commandApproval", &SettingsFile::command_approval);
}

struct ImageModel {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string model;
  bool edits = false;
};

// Reads a credential entry by name; none when it is missing or unreadable.
using KeyReader = std::function<std::optional<std::string>(const std::string& entry)>;

SettingsFile read_media_settings(const std::filesystem::path& app_folder);

// The image models in file order, the default one moved to the front.
std::vector<ImageModel> image_models(const std::filesystem::path& app_folder);

// The chat's own choice from "chats.json" ("imageModels"), if any.
std::optional<std::string> chat_image_model(const std::filesystem::path& app_folder, std::string_view thread_id);

// The model whose id equals the trimmed wanted text, or whose name equals it
// with ASCII letters compared without case; else the first model.
std::optional<ImageModel> pick_image_model(const std::vector<ImageModel>& models,
                                           const std::optional<std::string>& wanted);

// The credential entry the runtime keeps a model's key in.
std::string model_key_entry(std::string_view model_id);

// The key stored for the model, only when it was saved for the origin the
// model's address has now.
std::optional<std::string> image_model_key(const KeyReader& read_key, const ImageModel& model);

bool command_approval_is_never(const std::filesystem::path& app_folder);

// Whether the chat's model keeps everything on this machine or network: no
// model name, the local server's names, or an added model that is a
// "server" or lives at a private address.
bool chat_model_is_private(const std::filesystem::path& app_folder, const std::optional<std::string>& model_name);

}  // namespace zqv::media
