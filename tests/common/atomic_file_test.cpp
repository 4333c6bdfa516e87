#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

using namespace elvan::common;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesAndAppends) {
  TempDir dir;
  const auto path = dir.path() / "notes.csv";
  ASSERT_TRUE(write_file_atomically(path, "un\r\n"));
  ASSERT_TRUE(append_file_atomically(path, "deux\r\n"));
  EXPECT_EQ(read_file(path), "un\r\ndeux\r\n");
  ASSERT_TRUE(write_file_atomically(path, "trois"));
  EXPECT_EQ(read_file(path), "trois");
}

TEST(AtomicFile, FailedWriteLeavesTheOldFileAndNoLeftover) {
  TempDir dir;
  const auto path = dir.path() / "bilan.csv";
  ASSERT_TRUE(write_file_atomically(path, "ancien contenu"));
  const Status s = write_file_atomically(path, [](std::string& out) {
    out = "début du nouveau contenu";
    return false;  // the producer fails half-way
  });
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.message.empty());
  EXPECT_EQ(read_file(path), "ancien contenu");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAFailureNotACrash) {
  TempDir dir;
  EXPECT_FALSE(write_file_atomically(dir.path() / "absent" / "f.txt", "x"));
  EXPECT_FALSE(read_file(dir.path() / "absent" / "f.txt"));
}

TEST(AtomicFile, RenameOntoAFolderFailsCleanly) {
  TempDir dir;
  fs::create_directory(dir.path() / "Classes");
  EXPECT_FALSE(write_file_atomically(dir.path() / "Classes", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "Classes"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
