#include "zqv-runtime/manager/model_list.hpp"

#include <gtest/gtest.h>

namespace zqv::runtime {
namespace {

CustomModel file_model(std::string id, std::string name, std::string path) {
  return CustomModel{std::move(id), std::move(name), CustomFile{std::move(path), 4}, "llama", 65536};
}

// Two files can carry the same name inside: the list, and so the status
// bar, tell them apart by their file's name; a name of its own stays as it is.
TEST(ModelList, CustomModelsOfTheSameNameShowTheirFiles) {
  Settings settings;
  settings.custom_models = {file_model("file:1", "Tiny", "/a/tiny.gguf"),
                            file_model("file:2", "Tiny", "/b/tiny-q8.gguf"),
                            file_model("file:3", "Solo", "/c/solo.gguf")};
  std::vector<std::string> names;
  for (const ModelView& view : model_list(settings))
    if (view.custom) names.push_back(view.entry.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Tiny (tiny.gguf)", "Tiny (tiny-q8.gguf)", "Solo"}));
  EXPECT_EQ(find_in_model_list(settings, "file:2")->entry.display_name, "Tiny (tiny-q8.gguf)");
  EXPECT_EQ(find_in_model_list(settings, "file:3")->entry.display_name, "Solo");
  EXPECT_FALSE(find_in_model_list(settings, "file:9"));

  // A custom model named as a catalogue model: only the custom one changes.
  const ModelEntry& builtin = catalog::builtin_model_catalog().models.front();
  settings.custom_models = {file_model("file:4", builtin.display_name, "/d/copy.gguf")};
  const std::vector<ModelView> list = model_list(settings);
  EXPECT_EQ(list.front().entry.display_name, builtin.display_name);
  EXPECT_EQ(list.back().entry.display_name, builtin.display_name + " (copy.gguf)");
}

}  // namespace
}  // namespace zqv::runtime
