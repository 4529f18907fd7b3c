// The model lookup order of the transcription workers.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/model_lookup.hpp"
#include "platform/environment.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;

// Builds a small tree named after the process id: a real file, a link to it, a folder whose name
// ends in .bin and an empty models folder. The default model is absent until a test calls
// put_default.
class ModelLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("lavrato_lookup_" + std::to_string(getpid()));
    fs::create_directories(root / "prog" / "models");
    fs::create_directories(root / "folder.bin");
    std::ofstream(root / "chosen.bin") << "x";
    fs::create_symlink(root / "chosen.bin", root / "link.bin");
  }
  void TearDown() override { fs::remove_all(root); }
  void put_default() { std::ofstream(root / "prog" / "models" / "ggml-small.bin") << "x"; }

  fs::path root;
};

TEST_F(ModelLookup, Order) {
  const fs::path prog = root / "prog";
  const fs::path def = prog / "models" / "ggml-small.bin";
  put_default();
  // All three candidates are given, and the setting wins.
  EXPECT_EQ(*find_whisper_model((root / "chosen.bin").string(), root / "over.bin", prog), root / "chosen.bin");
  // The link's own path comes back, not that of its target.
  EXPECT_EQ(*find_whisper_model((root / "link.bin").string(), std::nullopt, prog), root / "link.bin");
  // A missing file, a folder or an empty setting falls through without a word.
  EXPECT_EQ(*find_whisper_model((root / "gone.bin").string(), std::nullopt, prog), def);
  EXPECT_EQ(*find_whisper_model((root / "folder.bin").string(), std::nullopt, prog), def);
  EXPECT_EQ(*find_whisper_model("", std::nullopt, prog), def);
  // The text is not trimmed.
  EXPECT_EQ(*find_whisper_model(" " + (root / "chosen.bin").string(), std::nullopt, prog), def);
  // over.bin is never created: the override beats an existing default without being checked.
  EXPECT_EQ(*find_whisper_model("", root / "over.bin", prog), root / "over.bin");
}

TEST_F(ModelLookup, NothingFound) {
  // A program folder without a model and no program folder at all must give the same error.
  for (const auto& dir : {std::optional<fs::path>(root / "prog"), std::optional<fs::path>()}) {
    auto r = find_whisper_model((root / "gone.bin").string(), std::nullopt, dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "modelo de degravação não encontrado (coloque models/ggml-small.bin ao lado do app)");
  }
}

TEST(ProgramDir, IsTheFolderOfTheRunningProgram) {
  auto dir = platform::program_dir();
  ASSERT_TRUE(dir.has_value());
  // Passes only if an entry named app_tests lies in the returned folder, so the check depends on
  // that name.
  EXPECT_TRUE(fs::exists(*dir / "app_tests"));
}

}  // namespace
}  // namespace lav
