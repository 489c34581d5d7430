/*
 * Checks, with tables of made-up cases, when a link may be followed and an existing file opened in
 * a sticky folder, and checks how the settings behind those verdicts are read from a folder. Each
 * table row becomes one test, which packs the row's settings into a sticky_protections, builds two
 * stat records in memory and compares the verdict with the row's. No other user's files are needed
 * for that. The reading tests use small files in a scratch folder, then the running system's own
 * settings. The two halves meet at -1, which the reader gives for a setting it can't tell and the
 * tables pass in to stand for one.
 */
#include "files/sticky_folders.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

constexpr uid_t root = 0;
constexpr uid_t alice = 1000;
constexpr uid_t bob = 2000;

constexpr sticky_verdict allowed = sticky_verdict::allowed;
constexpr sticky_verdict refused = sticky_verdict::refused;
// Expected only in rows whose deciding setting is -1, yet -1 alone is not enough: where ownership
// or the folder's mode already settles the matter, the row expects allowed.
constexpr sticky_verdict unknown = sticky_verdict::unknown;

// The word struct is needed in the return type, because the system headers also declare a function
// named stat, which hides the type's plain name.
struct stat status(mode_t mode, uid_t owner) {
  // The empty braces zero the remaining fields, so a verdict can rest on nothing but the mode and
  // the owner set here.
  struct stat made {};
  made.st_mode = mode;
  made.st_uid = owner;
  return made;
}

// Rows fill these fields by position, and neighbouring ones share integer types, so swapping
// follower and link_owner would still compile and quietly test another case.
struct link_case {
  // Used as the test's name, so it must be unique within its suite and hold no spaces or
  // punctuation.
  const char* what;
  int setting;
  uid_t follower;
  uid_t link_owner;
  // Permission and sticky bits only; the test adds S_IFDIR itself.
  mode_t folder_mode;
  uid_t folder_owner;
  sticky_verdict verdict;
};

class follows_link_test : public testing::TestWithParam<link_case> {};

// The kernel is not asked: the expected verdict is the one written in the row.
TEST_P(follows_link_test, DecidesAsTheKernel) {
  const link_case& c = GetParam();
  sticky_protections protections;
  protections.symlinks = c.setting;
  // The other settings play no part.
  protections.regular = protections.fifos = 2;
  EXPECT_EQ(follows_link(protections, c.follower, status(S_IFLNK | 0777, c.link_owner),
                         status(S_IFDIR | c.folder_mode, c.folder_owner)),
            c.verdict);
}

// A refusal takes a sticky folder that others may write and a link owned by neither the follower
// nor the folder's owner. With 01733 the others' digit 3 includes write (2), so it is refused;
// with 01770 that digit is 0, so it is allowed. Root's ownership earns no exception: alice (1000)
// is refused root's link (0) in bob's folder (2000).
INSTANTIATE_TEST_SUITE_P(
    links, follows_link_test,
    testing::Values(
        link_case{"AnothersLinkInTmpIsRefused", 1, root, bob, 01777, root, refused},
        link_case{"AnothersLinkInTmpWithoutTheProtection", 0, root, bob, 01777, root, allowed},
        link_case{"AnothersLinkInTmpWithTheSettingUnknown", -1, root, bob, 01777, root, unknown},
        link_case{"AnothersLinkRefusedToAnOrdinaryUser", 1, alice, bob, 01777, root, refused},
        link_case{"TheFollowersOwnLink", 1, alice, alice, 01777, root, allowed},
        link_case{"TheFollowersOwnLinkWithTheSettingUnknown", -1, alice, alice, 01777, root,
                  allowed},
        link_case{"TheFoldersOwnersLink", 1, root, bob, 01777, bob, allowed},
        link_case{"RootsLinkInAnothersStickyFolder", 1, alice, root, 01777, bob, refused},
        link_case{"StickyFolderOnlyItsGroupMayWrite", 1, root, bob, 01770, root, allowed},
        link_case{"StickyFolderNoOtherMayWrite", 1, root, bob, 01755, root, allowed},
        link_case{"FolderOthersMayWriteNotSticky", 1, root, bob, 0777, root, allowed},
        link_case{"FolderOthersMayOnlyWriteAndSearch", 1, root, bob, 01733, root, refused}),
    [](const testing::TestParamInfo<link_case>& info) { return std::string(info.param.what); });

struct file_case {
  const char* what;
  int regular;
  int fifos;
  uid_t caller;
  // The S_IF type alone, which picks the setting that applies; the test adds the permissions 0666.
  mode_t file_type;
  uid_t file_owner;
  mode_t folder_mode;
  uid_t folder_owner;
  sticky_verdict verdict;
};

class opens_existing_file_test : public testing::TestWithParam<file_case> {};

TEST_P(opens_existing_file_test, DecidesAsTheKernel) {
  const file_case& c = GetParam();
  sticky_protections protections;
  protections.symlinks = 1;  // plays no part
  protections.regular = c.regular;
  protections.fifos = c.fifos;
  EXPECT_EQ(opens_existing_file(protections, c.caller, status(c.file_type | 0666, c.file_owner),
                                status(S_IFDIR | c.folder_mode, c.folder_owner)),
            c.verdict);
}

// Several rows give the setting that should not count a value that would change the verdict: the
// unprotected regular file has fifos at 2, and the unprotected FIFO has regular at 2.
// GroupFolderUnknown is unknown because 1 would allow and 2 would refuse, while 01755 lets neither
// group nor others write, so even -1 gives allowed.
INSTANTIATE_TEST_SUITE_P(
    files, opens_existing_file_test,
    testing::Values(
        // Another user's regular file in a sticky folder others may write.
        file_case{"AnothersFileInTmpUnprotected", 0, 2, root, S_IFREG, bob, 01777, root, allowed},
        file_case{"AnothersFileInTmpAtOne", 1, 0, root, S_IFREG, bob, 01777, root, refused},
        file_case{"AnothersFileInTmpAtTwo", 2, 0, root, S_IFREG, bob, 01777, root, refused},
        file_case{"AnothersFileInTmpUnknown", -1, 0, root, S_IFREG, bob, 01777, root, unknown},
        file_case{"AnothersFileForAnOrdinaryUser", 1, 0, alice, S_IFREG, bob, 01777, root, refused},
        // In a sticky folder only its group may write: refused from 2 alone.
        file_case{"GroupFolderAtOne", 1, 0, root, S_IFREG, bob, 01770, root, allowed},
        file_case{"GroupFolderAtTwo", 2, 0, root, S_IFREG, bob, 01770, root, refused},
        file_case{"GroupFolderUnknown", -1, 0, root, S_IFREG, bob, 01770, root, unknown},
        file_case{"StickyFolderNoOtherMayWrite", 2, 2, root, S_IFREG, bob, 01755, root, allowed},
        file_case{"StickyFolderNoOtherMayWriteUnknown", -1, -1, root, S_IFREG, bob, 01755, root,
                  allowed},
        file_case{"FolderOthersMayWriteNotSticky", 2, 2, root, S_IFREG, bob, 0777, root, allowed},
        // Whose file it is.
        file_case{"TheCallersOwnFile", 2, 2, alice, S_IFREG, alice, 01777, root, allowed},
        file_case{"TheFoldersOwnersFile", 2, 2, root, S_IFREG, bob, 01777, bob, allowed},
        file_case{"RootsFileInAnothersFolder", 2, 2, alice, S_IFREG, root, 01777, bob, refused},
        // A FIFO follows protected_fifos, not protected_regular.
        file_case{"FifoAtOne", 0, 1, root, S_IFIFO, bob, 01777, root, refused},
        file_case{"FifoUnprotected", 2, 0, root, S_IFIFO, bob, 01777, root, allowed},
        file_case{"FifoInAGroupFolderAtOne", 0, 1, root, S_IFIFO, bob, 01770, root, allowed},
        file_case{"FifoInAGroupFolderAtTwo", 0, 2, root, S_IFIFO, bob, 01770, root, refused},
        file_case{"FifoUnknown", 0, -1, root, S_IFIFO, bob, 01777, root, unknown},
        // Nothing else is asked about.
        file_case{"Device", 2, 2, root, S_IFCHR, bob, 01777, root, allowed},
        file_case{"DeviceUnknown", -1, -1, root, S_IFCHR, bob, 01777, root, allowed}),
    [](const testing::TestParamInfo<file_case>& info) { return std::string(info.param.what); });

// The settings are read from the folder given: each a digit and a line end.
TEST(read_sticky_protections, ReadsEachSettingOfTheFolder) {
  test_support::scratch_folder folder;
  test_support::write_file(folder.file("protected_symlinks"), "1\n");
  test_support::write_file(folder.file("protected_regular"), "2\n");
  test_support::write_file(folder.file("protected_fifos"), "0\n");
  sticky_protections read = read_sticky_protections(folder.path().c_str());
  EXPECT_EQ(read.symlinks, 1);
  EXPECT_EQ(read.regular, 2);
  EXPECT_EQ(read.fifos, 0);
  // The reader checks the form and not the range, so a digit above any setting in the tables comes
  // back as it is.
  test_support::write_file(folder.file("protected_fifos"), "9\n");
  EXPECT_EQ(read_sticky_protections(folder.path().c_str()).fifos, 9);

  // What is not one digit and a line end is not known.
  test_support::write_file(folder.file("protected_symlinks"), "12\n");
  test_support::write_file(folder.file("protected_regular"), "x\n");
  ::unlink(folder.file("protected_fifos").c_str());
  read = read_sticky_protections(folder.path().c_str());
  EXPECT_EQ(read.symlinks, -1);
  EXPECT_EQ(read.regular, -1);
  EXPECT_EQ(read.fifos, -1);
  // A digit without its line end is turned down too.
  test_support::write_file(folder.file("protected_symlinks"), "1");
  // In ASCII these two characters stand just before '0' and just after '9', the edges of the digit
  // check. Taken as a digit, ':' would come out as 10.
  test_support::write_file(folder.file("protected_regular"), "/\n");
  test_support::write_file(folder.file("protected_fifos"), ":\n");
  read = read_sticky_protections(folder.path().c_str());
  EXPECT_EQ(read.symlinks, -1);
  EXPECT_EQ(read.regular, -1);
  EXPECT_EQ(read.fifos, -1);

  // Nothing named "none" was created, so here the folder itself is missing and every setting is
  // -1.
  read = read_sticky_protections(folder.file("none").c_str());
  EXPECT_EQ(read.symlinks, -1);
  EXPECT_EQ(read.regular, -1);
  EXPECT_EQ(read.fifos, -1);
}

// The system's own settings are each 0 to 2, where there is a /proc.
TEST(read_sticky_protections, ReadsTheSystemsSettings) {
  const sticky_protections system = read_sticky_protections(system_protections_folder);
  // One unreadable setting is enough to skip, since the result depends on the machine running the
  // test.
  if (system.symlinks < 0 || system.regular < 0 || system.fifos < 0) {
    GTEST_SKIP() << "no " << system_protections_folder << " with all three settings to read";
  }
  // This setting is only off or on, so its limit is lower than that of the other two; the skip
  // above has already ruled out negatives.
  EXPECT_LE(system.symlinks, 1);
  for (const int value : {system.regular, system.fifos}) {
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 2);
  }
}

}  // namespace
