/*
 * Runs the RuntimeFolders lookups against real files in a temporary folder. The fixture keeps the
 * root, the programs and the resources in separate subfolders, so an expected path shows which
 * place won. Tests add files step by step and ask again, so later expectations depend on the files
 * made before them and the order of steps matters.
 */
#include <gtest/gtest.h>

#include "zqv-records/folders/folders.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::put;

class Folders : public ::testing::Test {
 protected:
  // Only sets paths; the folders themselves appear when a test writes a file. The expected sizes,
  // 5 bytes for the weights and 3 for the projector, are small enough to create real files of the
  // right or wrong length.
  void SetUp() override {
    folders.root = dir / "app";
    folders.programs = dir / "programs";
    folders.resources = dir / "resources";
    entry.source = FileSource{"o/r", "rev", "weights.gguf", 5, "d"};
    entry.vision = FileSource{"o/r", "rev", "mmproj.gguf", 3, "d"};
  }

  // A file of `size` bytes, with its folders.
  void file(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    put(path, std::string(size, 'x'));
  }

  testing::TempDir dir;
  RuntimeFolders folders;
  ModelEntry entry;
};

TEST_F(Folders, FixedPaths) {
  EXPECT_EQ(folders.settings_file_path(), dir / "app" / "settings.json");
  EXPECT_EQ(folders.placements_file_path(), dir / "app" / "runtime" / "placements.json");
  EXPECT_EQ(folders.bench_file_path(), dir / "app" / "runtime" / "bench.json");
  EXPECT_EQ(folders.pid_file_path(), dir / "app" / "runtime" / "llama-server.pid");
  EXPECT_EQ(folders.downloads_dir_path(), dir / "app" / "runtime" / "downloads");
  EXPECT_EQ(folders.backends_dir(), dir / "app" / "runtime" / "backends");
  EXPECT_EQ(folders.workspace_dir_path(), dir / "app" / "workspace");
  EXPECT_EQ(folders.addons_dir_path(), dir / "app" / "addons");
  Settings settings;
  // A default Settings has no models folder, so the path falls back to the root.
  EXPECT_EQ(folders.models_dir_path(settings), dir / "app" / "models");
  settings.models_dir = "/elsewhere";
  EXPECT_EQ(folders.models_dir_path(settings), "/elsewhere");
}

TEST_F(Folders, BackendProgramsAreFoundInstalledThenShipped) {
  // Without a component, or with one that isn't there: the programs folder.
  EXPECT_EQ(folders.default_backend_binary_path("llama-server"), dir / "programs" / "llama-server");
  EXPECT_EQ(folders.backend_binary_path("cuda-99", "llama-bench"), dir / "programs" / "llama-bench");

  // An installed component counts only with its marker.
  const auto installed = folders.backends_dir() / "cuda-99";
  // These component ids rely on llama-server being their main program, so this is the file that
  // makes a folder count. One byte is enough, as only its existence is checked.
  file(installed / "llama-server", 1);
  EXPECT_FALSE(folders.backend_bin_dir("cuda-99"));
  // Only the marker's presence matters, not its content.
  put(installed / ".installed", "");
  EXPECT_EQ(folders.backend_bin_dir("cuda-99"), installed);
  // This program was never created: finding llama-server picks the folder, and the path is then
  // built unchecked.
  EXPECT_EQ(folders.backend_binary_path("cuda-99", "llama-fit-params"), installed / "llama-fit-params");

  // A shipped component needs no marker; one versioned level down is found, two are not.
  file(dir / "resources" / "runtime" / "backends" / "vk-1" / "build-7" / "llama-server", 1);
  EXPECT_EQ(folders.backend_bin_dir("vk-1"), dir / "resources" / "runtime" / "backends" / "vk-1" / "build-7");
  file(dir / "resources" / "runtime" / "backends" / "vk-2" / "a" / "b" / "llama-server", 1);
  EXPECT_FALSE(folders.backend_bin_dir("vk-2"));
  // The files of vk-1 are still on disk, but without a resource folder the shipped lookups have
  // nowhere to look.
  folders.resources.reset();
  EXPECT_FALSE(folders.backend_bin_dir("vk-1"));
  EXPECT_FALSE(folders.shipped_model_file("weights.gguf"));
}

TEST_F(Folders, ModelFilesComeFromTheModelsFolderThenTheResources) {
  const auto models = dir / "models";
  // Nothing exists yet, so resolve_model_file still names a path while both presence checks say
  // no.
  EXPECT_EQ(folders.resolve_model_file(entry, nullptr, models), models / "weights.gguf");
  EXPECT_FALSE(folders.model_files_present(entry, nullptr, models));
  EXPECT_FALSE(folders.locate_model_files(entry, nullptr, models));

  file(models / "weights.gguf", 4);  // wrong length: not present
  // One byte instead of the expected 5 still counts, because the length of a shipped file isn't
  // compared.
  file(dir / "resources" / "models" / "weights.gguf", 1);
  EXPECT_TRUE(folders.model_files_present(entry, nullptr, models));
  EXPECT_TRUE(folders.model_file_shipped(entry, nullptr, models));
  EXPECT_EQ(folders.resolve_model_file(entry, nullptr, models), dir / "resources" / "models" / "weights.gguf");

  // Now the length matches, so the models folder wins although the shipped file is still there.
  file(models / "weights.gguf", 5);
  EXPECT_FALSE(folders.model_file_shipped(entry, nullptr, models));
  EXPECT_EQ(folders.resolve_model_file(entry, nullptr, models), models / "weights.gguf");

  file(models / "mmproj.gguf", 3);
  EXPECT_EQ(folders.locate_model_files(entry, nullptr, models), std::pair(models / "mmproj.gguf", std::uint64_t{3}));
  // A folder carrying a model's name must not pass for the file.
  std::filesystem::create_directories(dir / "resources" / "models" / "folder.gguf");
  EXPECT_FALSE(folders.shipped_model_file("folder.gguf"));
}

TEST_F(Folders, CustomFileModelsAreUsedWhereTheyLie) {
  const auto models = dir / "models";
  // The custom file expects 7 bytes, unlike the entry's 5, so the last check passes only if the
  // custom size is used.
  CustomModel custom{"c", "C", CustomFile{dir / "picked.gguf", 7}, std::nullopt, std::nullopt};
  // Present so that the checks below show a shipped file doesn't stand in for a missing picked
  // one.
  file(dir / "resources" / "models" / "weights.gguf", 1);
  EXPECT_EQ(folders.resolve_model_file(entry, &custom, models), dir / "picked.gguf");
  EXPECT_FALSE(folders.model_files_present(entry, &custom, models));
  EXPECT_FALSE(folders.model_file_shipped(entry, &custom, models));
  EXPECT_FALSE(folders.locate_model_files(entry, &custom, models));
  file(dir / "picked.gguf", 7);
  EXPECT_TRUE(folders.model_files_present(entry, &custom, models));
}

}  // namespace
}  // namespace zqv::runtime
