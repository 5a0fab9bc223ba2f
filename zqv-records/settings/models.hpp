#pragma once
// The model choices the user makes, as "settings.json" and the runtime API
// carry them: remote models ("models"), custom local models
// ("customModels"), the model source ("source") and the argument record of
// a model being added.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "zqv-core/json/record.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/enums.hpp"

namespace zqv::runtime {

// A model at an outside service or at a server the user gave. The agent asks
// for a chat model as "zqv-m-" + id; its key lives in the credential store.
struct RemoteModel {
  std::string id;
  std::string name;
  RemoteKind kind = RemoteKind::service;
  std::optional<std::string> provider;  // a known service's id; none for an address of its own
  std::string base_url;
  std::string model;  // the name sent upstream
  std::uint32_t context_window = 0;
  bool vision = false;
  Purpose purpose = Purpose::chat;
  bool edits = false;  // an image model that can also change a given image
  friend bool operator==(const RemoteModel&, const RemoteModel&) = default;
};
inline json::Fields<RemoteModel> describe(json::Tag<RemoteModel>) {
  return json::Fields<RemoteModel>("RemoteModel")
      .req("id", &RemoteModel::id)
      .req("name", &RemoteModel::name)
      .req("kind", &RemoteModel::kind)
      .opt("provider", &RemoteModel::provider)
      .req("baseUrl", &RemoteModel::base_url)
      .req("model", &RemoteModel::model)
      .req("contextWindow", &RemoteModel::context_window)
      .def("vision", &RemoteModel::vision)
      .def("purpose", &RemoteModel::purpose)
      .def("edits", &RemoteModel::edits);
}

// Where a custom model's file is: on this computer, used where it lies...
struct CustomFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  friend bool operator==(const CustomFile&, const CustomFile&) = default;
};
inline json::Fields<CustomFile> describe(json::Tag<CustomFile>) {
  return json::Fields<CustomFile>("CustomFile").req("path", &CustomFile::path).req("size", &CustomFile::size);
}

// ...or on the model hub, fetched into the models folder.
struct CustomHub {
  FileSource file;
  friend bool operator==(const CustomHub&, const CustomHub&) = default;
};
inline json::Fields<CustomHub> describe(json::Tag<CustomHub>) {
  return json::Fields<CustomHub>("CustomHub").req("file", &CustomHub::file);
}

using CustomSource = std::variant<CustomFile, CustomHub>;
inline json::Tagged<CustomSource> describe(json::Tag<CustomSource>) {
  return json::Tagged<CustomSource>("CustomSource", "kind").variant<CustomFile>("file").variant<CustomHub>("hub");
}

// A model file the local server runs that the catalog does not list.
struct CustomModel {
  std::string id;
  std::string display_name;
  CustomSource source;
  std::optional<std::string> architecture;
  std::optional<std::uint64_t> context_length;
  friend bool operator==(const CustomModel&, const CustomModel&) = default;
};
inline json::Fields<CustomModel> describe(json::Tag<CustomModel>) {
  return json::Fields<CustomModel>("CustomModel")
      .req("id", &CustomModel::id)
      .req("displayName", &CustomModel::display_name)
      .req("source", &CustomModel::source)
      .opt("architecture", &CustomModel::architecture)
      .opt("contextLength", &CustomModel::context_length);
}

// The model source: none, a local model by id (a catalog or custom model),
// or the older form of one outside server, which start-up turns into a
// remote model.
struct NoSource {
  friend bool operator==(const NoSource&, const NoSource&) = default;
};
struct LocalSource {
  std::string model;
  friend bool operator==(const LocalSource&, const LocalSource&) = default;
};
inline json::Fields<LocalSource> describe(json::Tag<LocalSource>) {
  return json::Fields<LocalSource>("LocalSource").req("model", &LocalSource::model, json::holds(json::TextKind::id));
}
struct ExternalSource {
  std::string base_url;
  std::string model;
  std::uint32_t context_window = 0;
  bool sampling_presets = true;
  friend bool operator==(const ExternalSource&, const ExternalSource&) = default;
};
inline json::Fields<ExternalSource> describe(json::Tag<ExternalSource>) {
  return json::Fields<ExternalSource>("ExternalSource")
      .req("baseUrl", &ExternalSource::base_url, json::holds(json::TextKind::line))
      .req("model", &ExternalSource::model, json::holds(json::TextKind::name))
      .req("contextWindow", &ExternalSource::context_window)
      .def("samplingPresets", &ExternalSource::sampling_presets);
}

using Source = std::variant<NoSource, LocalSource, ExternalSource>;
inline json::Tagged<Source> describe(json::Tag<Source>) {
  return json::Tagged<Source>("Source", "kind")
      .variant<NoSource>("none")
      .variant<LocalSource>("local")
      .variant<ExternalSource>("external");
}

// The argument of "addModel": a model the user connects. `key_from` names an
// already saved model whose stored key this one uses.
struct NewModel {
  std::string name;
  RemoteKind kind = RemoteKind::service;
  std::optional<std::string> provider;
  std::optional<std::string> base_url;
  std::string model;
  std::optional<std::uint32_t> context_window;
  std::optional<bool> vision;
  Purpose purpose = Purpose::chat;
  bool edits = false;
  std::optional<std::string> key_from;
  friend bool operator==(const NewModel&, const NewModel&) = default;
};
inline json::Fields<NewModel> describe(json::Tag<NewModel>) {
  return json::Fields<NewModel>("NewModel")
      .req("name", &NewModel::name, json::holds(json::TextKind::name))
      .req("kind", &NewModel::kind)
      .opt("provider", &NewModel::provider, json::holds(json::TextKind::id))
      .opt("baseUrl", &NewModel::base_url, json::holds(json::TextKind::line))
      .req("model", &NewModel::model, json::holds(json::TextKind::name))
      .opt("contextWindow", &NewModel::context_window)
      .opt("vision", &NewModel::vision)
      .def("purpose", &NewModel::purpose)
      .def("edits", &NewModel::edits)
      .def("keyFrom", &NewModel::key_from, json::holds(json::TextKind::id));
}

}  // namespace zqv::runtime
