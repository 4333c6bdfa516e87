/*
 * Checks that a write either replaces the whole target or leaves it as it was. The tests work in
 * temporary folders and look at the bytes read back, the returned Status and often the number of
 * directory entries, which shows whether a temporary file stayed behind. Later tests change file
 * times, permissions and symbolic links, because a save by renaming has to deal with each of these
 * itself.
 */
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
  // The producer fills a buffer and returns false to give up. What it had already put in the
  // buffer must not reach the target.
  const Status s = write_file_atomically(path, [](std::string& out) {
    out = "début du nouveau contenu";
    return false;  // the producer fails half-way
  });
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.message.empty());
  EXPECT_EQ(read_file(path), "ancien contenu");
  // Only bilan.csv may remain: a temporary file left behind would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderIsAFailureNotACrash) {
  TempDir dir;
  // The writer does not create missing parent folders.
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

namespace {

// Counts files, folders and links directly in the folder, hidden names included, so a temporary
// file starting with a dot is seen.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void age(const fs::path& file, std::chrono::minutes by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(AtomicFile, StaleTemporariesOfTheTargetAreRemoved) {
  TempDir dir;
  const auto path = dir.path() / "3A.csv";
  ASSERT_TRUE(write_file_atomically(path, "ancien"));
  // What killed writers leave behind, and what must survive the next save.
  struct Leftover {
    const char* name;
    std::chrono::minutes age;
    bool removed;
  };
  // A temporary name is a dot, the target's name, ".tmp-" and six letters or digits. "copie" has
  // five and "a1B2c3d" seven, and the last name lacks the leading dot, so these stay however old
  // they are.
  const Leftover leftovers[] = {
      {".3A.csv.tmp-a1B2c3", std::chrono::minutes(11), true},
      {".3A.csv.tmp-Zz9Yy8", std::chrono::hours(24 * 30), true},
      {".3A.csv.tmp-q7W8e9", std::chrono::minutes(1), false},    // may be another writer's
      {".4B.csv.tmp-a1B2c3", std::chrono::minutes(60), false},   // another target
      {".3A.csv.tmp-copie", std::chrono::minutes(60), false},    // not a temporary name
      {".3A.csv.tmp-a1B2c3d", std::chrono::minutes(60), false},
      {"3A.csv.tmp-a1B2c3", std::chrono::minutes(60), false},
  };
  for (const auto& l : leftovers) {
    ASSERT_TRUE(write_file_atomically(dir.path() / l.name, std::string(1000, 'x')));
    // The time is set after the write, since writing gives the file a fresh one.
    age(dir.path() / l.name, l.age);
  }
  ASSERT_TRUE(write_file_atomically(path, "nouveau"));
  EXPECT_EQ(read_file(path), "nouveau");
  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(dir.path() / l.name), !l.removed) << l.name;
}

TEST(AtomicFile, ReadOnlyTargetIsRefusedAndKept) {
  TempDir dir;
  const auto path = dir.path() / "criteres.csv";
  ASSERT_TRUE(write_file_atomically(path, "1-;Calculer\r\n"));
  // Renaming over a file needs write permission on the folder, not on the file, so the system
  // alone would let a read-only target be replaced.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Both calls run while the list is built, before the first check in the loop.
  for (const Status& s : {write_file_atomically(path, "remplacé"), append_file_atomically(path, "ajout")}) {
    EXPECT_FALSE(s);
    EXPECT_EQ(s.message, "Le fichier « criteres.csv » est en lecture seule : il n'a pas été modifié.");
  }
  EXPECT_EQ(read_file(path), "1-;Calculer\r\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(entries(dir.path()), 1u);

  // Other permissions go over to the new file.
  const auto shared = dir.path() / "3A.csv";
  ASSERT_TRUE(write_file_atomically(shared, "a"));
  // This is mode 0670. The save puts a new file in place, so the old mode has to be carried over
  // to it.
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all);
  ASSERT_TRUE(write_file_atomically(shared, "b"));
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all);
}

TEST(AtomicFile, SymlinkedTargetKeepsItsLink) {
  TempDir dir;
  fs::create_directories(dir.path() / "partage");
  const auto real = dir.path() / "partage" / "3A.csv";
  ASSERT_TRUE(write_file_atomically(real, "ancien\r\n"));
  fs::create_directories(dir.path() / "Classes");
  const auto link = dir.path() / "Classes" / "3A.csv";
  // A relative link is resolved from the folder that holds it, here Classes, not from the current
  // directory.
  fs::create_symlink("../partage/3A.csv", link);  // relative, as a teacher's link would be
  const auto link2 = dir.path() / "Classes" / "courant.csv";
  fs::create_symlink("3A.csv", link2);  // a link to the link

  // Renaming onto a link would replace the link and leave the real file old, so the whole chain
  // has to be followed first: courant.csv, then Classes/3A.csv, then partage/3A.csv.
  ASSERT_TRUE(write_file_atomically(link, "nouveau\r\n"));
  ASSERT_TRUE(append_file_atomically(link2, "ajout\r\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(link2));
  EXPECT_EQ(fs::read_symlink(link), "../partage/3A.csv");
  EXPECT_EQ(read_file(real), "nouveau\r\najout\r\n");
  // Classes holds just the two links and partage just the real file, so no temporary file remains
  // on either side.
  EXPECT_EQ(entries(dir.path() / "Classes"), 2u);
  EXPECT_EQ(entries(dir.path() / "partage"), 1u);

  // A dangling link gets its file; a loop of links is a failure, not a hang.
  const auto dangling = dir.path() / "Classes" / "5C.csv";
  fs::create_symlink("../partage/5C.csv", dangling);
  ASSERT_TRUE(write_file_atomically(dangling, "x"));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(read_file(dir.path() / "partage" / "5C.csv"), "x");
  fs::create_symlink("boucle_b", dir.path() / "boucle_a");
  fs::create_symlink("boucle_a", dir.path() / "boucle_b");
  EXPECT_FALSE(write_file_atomically(dir.path() / "boucle_a", "x"));
}
