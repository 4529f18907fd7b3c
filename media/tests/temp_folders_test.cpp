// The private temporary folders: where they are made, and that an instance
// of the program removes only the folders of instances that are gone.
#include "media/temp_folders.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testsupport/other_user.hpp"
#include "testsupport/testsupport.hpp"

namespace lav {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedVariable;

class TempFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(shared_);
    tmpdir_.emplace("TMPDIR", shared_.c_str());
    runtime_.emplace("XDG_RUNTIME_DIR", nullptr);
  }
  void TearDown() override {
    clear_temp_folders();
    runtime_.reset();
    tmpdir_.reset();
  }

  // A folder named as an instance's, with a file in it.
  fs::path instance_like(const std::string& suffix) {
    const fs::path p = shared_ / ("lavrato-" + std::to_string(geteuid()) + "-" + suffix);
    fs::create_directories(p / kViewTempFolder);
    fs::permissions(p, fs::perms::owner_all);
    std::ofstream(p / kViewTempFolder / "x.jpg") << "x";
    return p;
  }

  testsupport::TempDir tmp_{"lavrato-temp-folders"};
  fs::path shared_ = tmp_ / "tmp";
  std::optional<ScopedVariable> tmpdir_, runtime_;
};

TEST_F(TempFolders, MadeInTheUsersRuntimeFolderWhenItIsPrivate) {
  const fs::path runtime = tmp_ / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  runtime_.emplace("XDG_RUNTIME_DIR", runtime.c_str());
  auto root = private_temp_root();
  ASSERT_TRUE(root) << root.error().text;
  EXPECT_EQ(root->parent_path(), runtime);
  EXPECT_EQ(fs::symlink_status(*root).permissions(), fs::perms::owner_all);

  // A runtime folder others may enter, a link, a relative path or one of
  // another user: the temporary folder is taken instead.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(private_temp_root().value().parent_path(), shared_);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path link = tmp_ / "run-link";
  fs::create_directory_symlink(runtime, link);
  for (const fs::path& p : {link, fs::path("run")}) {
    runtime_.emplace("XDG_RUNTIME_DIR", p.c_str());
    EXPECT_EQ(private_temp_root().value().parent_path(), shared_) << p;
  }
  if (testsupport::can_be_another_user()) {
    runtime_.emplace("XDG_RUNTIME_DIR", runtime.c_str());
    ASSERT_EQ(chown(runtime.c_str(), testsupport::throwaway_user_id(), 0), 0);
    EXPECT_EQ(private_temp_root().value().parent_path(), shared_);
  }
}

TEST_F(TempFolders, AnotherRunningInstancesFolderIsLeftAndAGoneOnesRemoved) {
  // A second instance of the program, in a process of its own, with a copy
  // handed to the default application in its folder.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  clear_temp_folders();  // the child makes its own, not this process's
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto written = write_private_file(kViewTempFolder, {"fotos", "x.jpg"}, "JPEG");
    const std::string path = written ? written->string() : std::string();
    (void)!write(ready[1], path.data(), path.size());
    close(ready[1]);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(0);  // ends without clearing anything, as a crash would
  }
  close(ready[1]);
  close(go[0]);
  std::string copy(4096, '\0');
  const ssize_t n = read(ready[0], copy.data(), copy.size());
  close(ready[0]);
  copy.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ASSERT_FALSE(copy.empty());
  const fs::path theirs = fs::path(copy).parent_path().parent_path().parent_path();

  // This instance starts, works and ends: the other's copy stays.
  {
    TempFolderSession session;
    ASSERT_TRUE(write_private_file(kViewTempFolder, {"y.jpg"}, "mine"));
    EXPECT_NE(private_temp_root().value(), theirs);
  }
  EXPECT_TRUE(fs::is_regular_file(copy));

  // Once the other is gone, the next start removes its folder.
  (void)!write(go[1], "x", 1);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(theirs));
  TempFolderSession next;
  EXPECT_FALSE(fs::exists(theirs));
}

TEST_F(TempFolders, OnlyTheUsersOwnGoneFoldersAreRemoved) {
  const fs::path gone = instance_like("0123456789abcdef0123456789abcdef");
  // Not an instance's name: a folder the user made by hand.
  const fs::path other_name = instance_like("notes");
  // A link under an instance's name: removed itself, never followed.
  const fs::path target = tmp_ / "elsewhere";
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "k";
  const fs::path link = shared_ / ("lavrato-" + std::to_string(geteuid()) + "-" + std::string(32, 'a'));
  fs::create_directory_symlink(target, link);
  clear_stale_temp_folders();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(other_name / kViewTempFolder / "x.jpg"));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));

  // Another user's folder under one of our names is left to them.
  if (!testsupport::can_be_another_user()) GTEST_SKIP() << "needs root to act as another user";
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(shared_, fs::perms::all | fs::perms::sticky_bit);
  const fs::path foreign = shared_ / ("lavrato-" + std::to_string(geteuid()) + "-" + std::string(32, 'b'));
  ASSERT_EQ(testsupport::run_as_another_user([&] {
              std::error_code ec;
              fs::create_directories(foreign / kViewTempFolder, ec);
              std::ofstream(foreign / kViewTempFolder / "x.jpg") << "theirs";
              return ec ? 1 : 0;
            }),
            0);
  clear_stale_temp_folders();
  EXPECT_TRUE(fs::exists(foreign / kViewTempFolder / "x.jpg"));
}

}  // namespace
}  // namespace lav
