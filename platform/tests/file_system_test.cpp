#include "platform/file_system.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <fstream>

#include "platform/c_stdio.hpp"
#include "platform/files.hpp"
#include "testsupport/testsupport.hpp"

namespace lav::platform {
namespace {

namespace fs = std::filesystem;

class SystemFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root / "file") << "0123456789";
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "folder", root / "link");
  }
  static std::size_t names_in_folder(const fs::path& p) { return static_cast<std::size_t>(std::distance(fs::directory_iterator(p), {})); }
  testsupport::TempDir tmp_{"lavrato-fs"};
  fs::path root = tmp_.path();
  FileSystem& disk = system_file_system();
};

TEST_F(SystemFileSystem, LinksAreNeitherFollowedNorWrittenThrough) {
  EXPECT_TRUE(disk.open_folder(nullptr, root / "link", Links::Follow));
  EXPECT_FALSE(disk.open_folder(nullptr, root / "link", Links::Refuse));
  auto info = disk.info(nullptr, root / "link", Links::Refuse);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::Link);
  // A new file is never made through a link standing under its name.
  auto folder = *disk.open_folder(nullptr, root, Links::Refuse);
  auto made = disk.create_new(&folder, "link", 0600);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->has_value());
  EXPECT_TRUE(fs::is_empty(root / "folder"));
  // Nor is a file emptied and written through one.
  fs::create_symlink(root / "file", root / "to-file");
  EXPECT_FALSE(disk.open_write(nullptr, root / "to-file"));
  EXPECT_EQ(**read_file_within(root / "file", 10), "0123456789");
  // Renaming over the link replaces the link itself.
  ASSERT_TRUE(disk.rename(&folder, "file", "link"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "link")));
  EXPECT_TRUE(fs::is_empty(root / "folder"));
  EXPECT_EQ(*disk.remove(&folder, "link"), true);
  EXPECT_EQ(*disk.remove(&folder, "link"), false);
}

TEST_F(SystemFileSystem, WhatAPathNamesFollowsLinks) {
  fs::create_symlink(root / "file", root / "to-file");
  fs::create_symlink(root / "none", root / "dangling");
  mkfifo((root / "fifo").c_str(), 0600);
  const struct {
    const char* name;
    bool folder, regular;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"file", false, true, 10},
      {"to-file", false, true, 10},
      {"folder", true, false, std::nullopt},
      {"link", true, false, std::nullopt},
      {"none", false, false, std::nullopt},
      {"dangling", false, false, std::nullopt},
      {"fifo", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder_exists(root / c.name), c.folder);
    EXPECT_EQ(regular_file_exists(root / c.name), c.regular);
    EXPECT_EQ(regular_file_size(root / c.name), c.size);
  }

  // The size of an open C stream's file; a folder's stream has none.
  std::uint64_t size = 0;
  std::FILE* f = open_c_file_for_reading(root / "to-file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(c_file_size(f, size), 0);
  EXPECT_EQ(size, 10u);
  std::fclose(f);
  f = open_c_file_for_reading(root / "folder");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(c_file_size(f, size), -1);
  EXPECT_EQ(errno, EISDIR);
  std::fclose(f);
}

TEST_F(SystemFileSystem, WholeFileHelpers) {
  EXPECT_EQ(**read_file_within(root / "file", 10), "0123456789");
  EXPECT_FALSE(read_file_within(root / "file", 9)->has_value());
  EXPECT_EQ(read_file_within(root / "folder", 10).error().text, system_error_text(EISDIR));
  EXPECT_EQ(read_file_within(root / "none", 10).error().text, "No such file or directory (os error 2)");
  ASSERT_TRUE(write_file_atomic(root / "file", "new"));
  EXPECT_EQ(**read_file_within(root / "file", 10), "new");
  auto names = disk.list_folder(root);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 3u);  // no temporary left
}

// Our temporaries are named by a short fixed form, not after the target, so
// a target name as long as the system takes can be written.
TEST_F(SystemFileSystem, LongestTargetNameIsWritten) {
  const fs::path target = root / std::string(255, 'n');
  ASSERT_TRUE(write_file_atomic(target, "long")) << target;
  EXPECT_EQ(**read_file_within(target, 10), "long");
  for (const char* name : {".lavrato.AbC123", ".lavrato.AbC123.x9y8z7"}) EXPECT_TRUE(is_temp_file_name(name)) << name;
  for (const char* name : {".lavrato.AbC12", ".lavrato.AbC123.part", ".lavrato.AbC12-", "x.lavrato.AbC123", ".lavratoAbC1234"})
    EXPECT_FALSE(is_temp_file_name(name)) << name;
  EXPECT_TRUE(is_temp_file_name(new_temp_file_name()));
}

// A save removes the temporaries of ours that a killed save left, and only
// those: other names, live ones (locked) and ones made after this process
// started stay.
TEST_F(SystemFileSystem, SaveRemovesAbandonedTemporariesOfOursOnly) {
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    bool old;
    bool stays;
  } cases[] = {
      {".lavrato.Dead01", true, false},         {".lavrato.Dead01.abc123", true, false},  // with libzip's own
      {".lavrato.Dead02.abc123", true, false},  {".lavrato.Live01", true, true},
      {".lavrato.Live01.abc123", true, true},   {".lavrato.New001", false, true},
      {".file.Ab12Cd", true, true},             {".lavrato.Dead03.part", true, true},
      {"notes.lavrato.Dead04", true, true},
  };
  for (const Case& c : cases) {
    std::ofstream(root / c.name) << "partial";
    if (c.old) fs::last_write_time(root / c.name, past);
  }
  fs::create_symlink(root / "file", root / ".lavrato.Link01");
  fs::last_write_time(root / "file", past);
  // Another writer holds its temporary locked while it writes.
  auto live = disk.open_read(nullptr, root / ".lavrato.Live01", Links::Follow);
  ASSERT_TRUE(live);
  ASSERT_TRUE(*disk.try_lock(*live));

  ASSERT_TRUE(write_file_atomic(root / "file", "new"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::is_symlink(root / ".lavrato.Link01"));
  EXPECT_EQ(**read_file_within(root / "file", 10), "new");

  // Folders below are cleaned only when asked.
  fs::create_directories(root / "folder" / "sub");
  for (const fs::path& p : {root / "folder" / ".lavrato.Dead05", root / "folder" / "sub" / ".lavrato.Dead06"}) {
    std::ofstream(p) << "partial";
    fs::last_write_time(p, past);
  }
  remove_stale_temp_files(root);
  EXPECT_TRUE(fs::exists(root / "folder" / ".lavrato.Dead05"));
  remove_stale_temp_files(root, true);
  EXPECT_TRUE(fs::is_empty(root / "folder" / "sub"));
  EXPECT_EQ(names_in_folder(root / "folder"), 1u);
}

}  // namespace
}  // namespace lav::platform
