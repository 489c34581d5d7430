#include "files/output_file.hpp"

#include <gtest/gtest.h>

#include <attr/libattr.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ios>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/exit_status.hpp"
#include "process/file_closing.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::write_file;

using names = std::vector<std::string>;

// How many descriptors this process has open.
std::ptrdiff_t open_descriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

mode_t mode_of(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Every test runs with both kinds of temporary file.
class output_file_test : public testing::TestWithParam<output_file::temporary> {
 protected:
  // Writes `text` as the new contents of `name` and commits; gives commit()'s result.
  // What errno holds before is left by some earlier call and plays no part.
  int replace(const std::string& name, std::string_view text) {
    output_file output(name.c_str(), GetParam());
    errno = EINTR;
    if (const int error = output.open(); error != 0) {
      return error;
    }
    std::fwrite(text.data(), 1, text.size(), output.stream());
    errno = EINTR;
    return output.commit();
  }

  // As replace(), for a file that is to be written through once a temporary was
  // made for it: checks, with the output open, that the temporary is neither left
  // standing in `where` (which holds the file alone) nor left open (the folder's
  // descriptor and the file's are the output's only ones). Gives -1 when it is.
  int write_through(const std::string& name, std::string_view text, const fs::path& where) {
    const auto descriptors = open_descriptors();
    output_file output(name.c_str(), GetParam());
    if (const int error = output.open(); error != 0) {
      return error;
    }
    if (open_descriptors() != descriptors + 2 || folder_names(where).size() != 1) {
      return -1;
    }
    std::fwrite(text.data(), 1, text.size(), output.stream());
    return output.commit();
  }

  test_support::scratch_folder folder;
  const std::string name = folder.file("merge.txt");
};

TEST_P(output_file_test, ReplacesTheFileWholeKeepingItsPermissionBits) {
  for (const mode_t mode : {mode_t{0640}, mode_t{0751}, mode_t{0604}}) {
    write_file(name, "old contents, longer than the new\n");
    ::chmod(name.c_str(), mode);
    EXPECT_EQ(replace(name, "new\n"), 0);
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(mode_of(name), mode) << std::oct << mode;
    EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
  }
}

// A new file gets what fopen's "w" gives: 0666 less the umask, whatever bits the
// umask leaves.
TEST_P(output_file_test, ANewFileGetsTheModeOfTheUmask) {
  for (const mode_t mask : {mode_t{027}, mode_t{0}}) {
    const auto run = test_support::run_in_child([&] {
      ::umask(mask);
      std::exit(replace(name, "new\n"));
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(mode_of(name), 0666u & ~mask) << "umask " << std::oct << mask;
    EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
    ::unlink(name.c_str());
  }
}

TEST_P(output_file_test, AbandonedContentsLeaveTheFileAsItWas) {
  write_file(name, "old\n");
  const auto descriptors = open_descriptors();
  for (const bool destroyed : {false, true}) {
    output_file output(name.c_str(), GetParam());
    ASSERT_EQ(output.open(), 0);
    std::fputs("new\n", output.stream());
    std::fflush(output.stream());
    if (!destroyed) {
      output.abandon();
      EXPECT_EQ(read_file(name), "old\n");
      EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
      EXPECT_EQ(open_descriptors(), descriptors);
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(read_file(name), "old\n");
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// The file a chain of links leads to is replaced, made where a dangling link
// points; the links stay links, and no descriptor of a folder on the way stays
// open.
TEST_P(output_file_test, FollowsSymbolicLinksToTheFileReplaced) {
  const auto descriptors = open_descriptors();
  fs::create_directory(folder.file("data"));
  write_file(folder.file("data/target.txt"), "old\n");
  fs::create_symlink("data/target.txt", folder.file("first"));
  fs::create_symlink(folder.file("first"), folder.file("link.txt"));
  EXPECT_EQ(replace(folder.file("link.txt"), "through\n"), 0);
  EXPECT_TRUE(fs::is_symlink(folder.file("link.txt")));
  EXPECT_TRUE(fs::is_symlink(folder.file("first")));
  EXPECT_EQ(read_file(folder.file("data/target.txt")), "through\n");
  EXPECT_EQ(folder_names(folder.file("data")), names{"target.txt"});

  fs::create_symlink("data/new.txt", folder.file("dangling.txt"));
  EXPECT_EQ(replace(folder.file("dangling.txt"), "made\n"), 0);
  EXPECT_EQ(read_file(folder.file("data/new.txt")), "made\n");
  EXPECT_TRUE(fs::is_symlink(folder.file("dangling.txt")));
  // A link whose text is one byte long.
  fs::create_symlink("t", folder.file("data/short.txt"));
  EXPECT_EQ(replace(folder.file("data/short.txt"), "short\n"), 0);
  EXPECT_EQ(read_file(folder.file("data/t")), "short\n");
  finish_file_closing();  // where the old file is closed
  EXPECT_EQ(open_descriptors(), descriptors);
}

// A file with other hard links, or no regular file, is written through, as "w"
// does: every name of it shows the new contents.
TEST_P(output_file_test, WritesThroughAFileARenameCannotStandFor) {
  write_file(name, "old contents\n");
  fs::create_hard_link(name, folder.file("other.txt"));
  EXPECT_EQ(replace(name, "new\n"), 0);
  EXPECT_EQ(read_file(folder.file("other.txt")), "new\n");
  EXPECT_EQ(fs::hard_link_count(name), 2u);

  const std::string null = test_support::device_like(folder, "/dev/null");
  fs::create_symlink(null, folder.file("null.txt"));
  EXPECT_EQ(replace(folder.file("null.txt"), "gone\n"), 0);
  EXPECT_TRUE(fs::is_character_file(null));
}

TEST_P(output_file_test, GivesTheErrorWhenTheFileCannotBeWritten) {
  EXPECT_EQ(replace(folder.file("no-such-folder/merge.txt"), "new\n"), ENOENT);
  fs::create_directory(folder.file("directory"));
  EXPECT_EQ(replace(folder.file("directory"), "new\n"), EISDIR);
  fs::create_symlink("loop.txt", folder.file("loop.txt"));
  EXPECT_EQ(replace(folder.file("loop.txt"), "new\n"), ELOOP);
  EXPECT_EQ(replace("", "new\n"), ENOENT);
  EXPECT_EQ(replace("/", "new\n"), EISDIR);
  write_file(folder.file("plain.txt"), "old\n");
  EXPECT_EQ(replace(folder.file("plain.txt/merge.txt"), "new\n"), ENOTDIR);
}

// When the new contents cannot take the file's place (a folder now stands there),
// the commit fails and removes them.
TEST_P(output_file_test, AFailedCommitLeavesNoTemporary) {
  output_file output(name.c_str(), GetParam());
  ASSERT_EQ(output.open(), 0);
  std::fputs("new\n", output.stream());
  fs::create_directory(name);
  write_file(folder.file("merge.txt/inside"), "x");
  EXPECT_NE(output.commit(), 0);
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
  EXPECT_EQ(read_file(folder.file("merge.txt/inside")), "x");
}

TEST_P(output_file_test, KnowsTheSameFileThroughAnyLink) {
  write_file(name, "old\n");
  fs::create_symlink(name, folder.file("soft.txt"));
  fs::create_hard_link(name, folder.file("hard.txt"));
  write_file(folder.file("other.txt"), "old\n");
  std::FILE* const same = std::fopen(name.c_str(), "r");
  for (const char* link : {"merge.txt", "soft.txt", "hard.txt"}) {
    EXPECT_TRUE(output_file(folder.file(link).c_str(), GetParam()).is_same_file(same)) << link;
  }
  EXPECT_FALSE(output_file(folder.file("other.txt").c_str(), GetParam()).is_same_file(same));
  EXPECT_FALSE(output_file(folder.file("new.txt").c_str(), GetParam()).is_same_file(same));
  std::fclose(same);
  // A file whose name is gone, reached through /proc/self/fd.
  std::FILE* const gone = std::fopen(folder.file("other.txt").c_str(), "r");
  fs::remove(folder.file("other.txt"));
  const std::string by_number = "/proc/self/fd/" + std::to_string(::fileno(gone));
  EXPECT_TRUE(output_file(by_number.c_str(), GetParam()).is_same_file(gone));
  std::fclose(gone);
  // Nothing of a device can be lost by writing it.
  std::FILE* const null = std::fopen("/dev/null", "r");
  EXPECT_FALSE(output_file("/dev/null", GetParam()).is_same_file(null));
  std::fclose(null);
}

// Names and links that cannot be held, or lead nowhere, fail before anything is
// made; a chain of links is followed as far as the system follows one (40 links).
TEST_P(output_file_test, RefusesNamesThatCannotBeFollowed) {
  EXPECT_EQ(output_file("", GetParam()).open(), ENOENT);
  {
    // Nothing is held once a name is found not to lead to a file, here in a
    // folder that exists.
    const auto descriptors = open_descriptors();
    output_file folder_itself((folder.path().string() + "/.").c_str(), GetParam());
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(folder_itself.open(), EISDIR);
  }
  EXPECT_EQ(replace(std::string(PATH_MAX, 'n'), "new\n"), ENAMETOOLONG);
  // A name of PATH_MAX bytes is refused, as "w" refuses it, though each of its
  // parts could be followed; one byte shorter, it is taken.
  for (const std::size_t length : {std::size_t{PATH_MAX}, std::size_t{PATH_MAX - 1}}) {
    std::string dotted = folder.path().string() + "/";
    while (dotted.size() + std::strlen("merge.txt") + 2 <= length) {
      dotted += "./";
    }
    if (dotted.size() + std::strlen("merge.txt") < length) {
      dotted += "/";
    }
    dotted += "merge.txt";
    ASSERT_EQ(dotted.size(), length);
    EXPECT_EQ(replace(dotted, "new\n"), length == PATH_MAX ? ENAMETOOLONG : 0);
  }
  EXPECT_EQ(read_file(name), "new\n");
  fs::create_symlink(std::string(PATH_MAX - 8, 'l'), folder.file("long.txt"));
  EXPECT_EQ(replace(folder.file("long.txt"), "new\n"), ENAMETOOLONG);
  // A target that fills the name to the last byte, with no room for its NUL.
  const std::size_t room = PATH_MAX - folder.file("").size();
  fs::create_symlink(std::string(room, 'l'), folder.file("full.txt"));
  EXPECT_EQ(replace(folder.file("full.txt"), "new\n"), ENAMETOOLONG);
  std::string next = "target.txt";
  for (int link = 0; link < 41; ++link) {
    const std::string name = "link" + std::to_string(link);
    fs::create_symlink(next, folder.file(name));
    next = name;
  }
  EXPECT_EQ(replace(folder.file("link39"), "forty\n"), 0);
  EXPECT_EQ(read_file(folder.file("target.txt")), "forty\n");
  EXPECT_EQ(replace(folder.file("link40"), "forty-one\n"), ELOOP);
  EXPECT_EQ(read_file(folder.file("target.txt")), "forty\n");
}

// Every name "w" can open works: the hidden name is cut to fit beside a name of
// the longest length, and is made relative to the folder, so that a path of the
// longest length leaves room for it.
TEST_P(output_file_test, TakesNamesOfEveryLengthThatCanBeOpened) {
  for (const std::size_t length : {240, NAME_MAX}) {
    const std::string target(length, 't');
    fs::create_symlink(target, name);
    EXPECT_EQ(replace(name, "new\n"), 0) << length;
    EXPECT_EQ(read_file(folder.file(target)), "new\n") << length;
    EXPECT_EQ(replace(name, "newer\n"), 0) << length;
    EXPECT_EQ(read_file(folder.file(target)), "newer\n") << length;
    EXPECT_EQ(folder_names(folder.path()), (names{"merge.txt", target}));
    fs::remove(name);
    fs::remove(folder.file(target));
  }
  EXPECT_EQ(replace(folder.file(std::string(NAME_MAX + 1, 'n')), "new\n"), ENAMETOOLONG);

  std::string deep = folder.path().string();
  const std::size_t longest = PATH_MAX - 1;
  while (deep.size() + 101 + 120 < longest) {
    deep += "/" + std::string(100, 'd');
  }
  deep += "/" + std::string(longest - deep.size() - std::strlen("//merge.txt"), 'e');
  fs::create_directories(deep);
  const std::string deepest = deep + "/merge.txt";
  ASSERT_EQ(deepest.size(), longest);
  write_file(deepest, "old\n");
  EXPECT_EQ(replace(deepest, "new\n"), 0);
  EXPECT_EQ(read_file(deepest), "new\n");
  EXPECT_EQ(folder_names(deep), names{"merge.txt"});
}

// Hidden names taken by others are skipped, up to a hundred of them; their files are
// never touched.
TEST_P(output_file_test, SkipsHiddenNamesThatAreTaken) {
  write_file(name, "old\n");
  const auto take_names = [&](int count) {
    for (int n = 0; n < count; ++n) {
      write_file(folder.file(".merge.txt.associations-" + std::to_string(::getpid()) + "-" +
                             std::to_string(n)),
                 "taken\n");
    }
  };
  take_names(99);
  EXPECT_EQ(replace(name, "new\n"), 0);
  EXPECT_EQ(read_file(name), "new\n");
  take_names(100);
  EXPECT_EQ(replace(name, "newer\n"), EEXIST);
  EXPECT_EQ(read_file(name), "new\n");
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(read_file(folder.file(".merge.txt.associations-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(n))),
              "taken\n");
  }
  EXPECT_EQ(folder_names(folder.path()).size(), 101u);
}

// Whatever way it ends, an output closes each of its descriptors once: a number
// the system has given to another file since is left alone.
TEST_P(output_file_test, ClosesEachDescriptorOnce) {
  write_file(name, "old\n");
  write_file(folder.file("linked.txt"), "old\n");
  fs::create_hard_link(folder.file("linked.txt"), folder.file("other.txt"));
  const auto run = test_support::run_in_child([&] {
    for (const std::string& target : {name, folder.file("linked.txt")}) {
      for (const bool committed : {true, false}) {
        const int lowest_free = ::dup(STDIN_FILENO);
        ::close(lowest_free);
        int other = -1;
        {
          output_file output(target.c_str(), GetParam());
          if (output.open() != 0) {
            std::_Exit(10);
          }
          committed ? static_cast<void>(output.commit()) : output.abandon();
          // The old file is closed by the helper thread.
          finish_file_closing();
          // Takes the lowest free number, the one the output had.
          other = ::open(target.c_str(), O_RDONLY);
        }
        if (other != lowest_free) {
          std::_Exit(13);
        }
        if (::fcntl(other, F_GETFD) < 0) {
          std::_Exit(11);
        }
        ::close(other);
      }
    }
    { output_file never_opened(name.c_str(), GetParam()); }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::fcntl(standard, F_GETFD) < 0) {
        std::_Exit(12);
      }
    }
  });
  EXPECT_EQ(run.status, 0);
}

// With standard input closed, the system hands out descriptor 0, which is a
// descriptor like any other: whichever of the output's descriptors takes it (its
// folder's, the old file's, the temporary's or that of the file written through),
// the file is replaced or written through as with any other number, and 0 is
// closed again once done.
TEST_P(output_file_test, WorksOnDescriptorZero) {
  write_file(name, "old\n");
  const std::string linked = folder.file("linked.txt");
  write_file(linked, "old\n");
  fs::create_hard_link(linked, folder.file("other.txt"));
  fs::create_directories(folder.file("data/sub"));
  write_file(folder.file("data/sub/target.txt"), "old\n");
  fs::create_symlink("sub/target.txt", folder.file("data/link.txt"));
  write_file(folder.file("data/near-target.txt"), "old\n");
  fs::create_symlink("near-target.txt", folder.file("data/near.txt"));
  const struct {
    const char* takes_zero;
    std::string target;  // relative to the folder, or absolute
    std::string replaced;
    bool closed_once_made;  // standard input closed after the output is made
  } cases[] = {
      {"the folder's", name, name, false},
      {"the working folder's", "merge.txt", name, false},
      {"the folder's, a link followed from it", "data/link.txt", folder.file("data/sub/target.txt"),
       false},
      {"the folder's, a link within it", "data/near.txt", folder.file("data/near-target.txt"),
       false},
      {"the old file's", name, name, true},
      {"the temporary's", "new.txt", folder.file("new.txt"), true},
      {"the file's, written through", linked, linked, true},
  };
  for (const auto& c : cases) {
    const auto run = test_support::run_in_child([&] {
      if (::chdir(folder.path().c_str()) != 0) {
        std::_Exit(2);
      }
      if (!c.closed_once_made) {
        ::close(STDIN_FILENO);
      }
      output_file output(c.target.c_str(), GetParam());
      if (c.closed_once_made) {
        ::close(STDIN_FILENO);
      }
      if (output.open() != 0) {
        std::_Exit(3);
      }
      std::fputs("new\n", output.stream());
      if (output.commit() != 0) {
        std::_Exit(4);
      }
      finish_file_closing();  // where the old file is closed
      std::_Exit(::fcntl(STDIN_FILENO, F_GETFD) < 0 ? 0 : 5);
    });
    EXPECT_EQ(run.status, 0) << c.takes_zero;
    EXPECT_EQ(read_file(c.replaced), "new\n") << c.takes_zero;
  }
  EXPECT_EQ(read_file(folder.file("other.txt")), "new\n");
  EXPECT_EQ(folder_names(folder.path()),
            (names{"data", "linked.txt", "merge.txt", "new.txt", "other.txt"}));
}

// When a call made after the temporary exists fails (reading the attributes to
// copy, making its stream), the temporary is closed and removed and the file left
// as it was. Run
// again in a process of its own, under the library that makes those calls fail.
TEST_P(output_file_test, ClosesAndRemovesTheTemporaryWhenACallAfterItFails) {
  if (std::getenv("ASSOCIATIONS_FAIL_CALLS") == nullptr) {
    const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    const auto run = test_support::run_in_child([&] {
      ::setenv("LD_PRELOAD", test_support::preload_list(ASSOCIATIONS_FAULT_INJECTION).c_str(), 1);
      ::setenv("ASSOCIATIONS_FAIL_CALLS", "flistxattr=5 fdopen=12", 1);
      ::execl("/proc/self/exe", "output_file_test", filter.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    });
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    return;
  }
  write_file(name, "old\n");
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_descriptors();
  for (const int error : {EIO, ENOMEM}) {
    output_file output(name.c_str(), GetParam());
    EXPECT_EQ(output.open(), error);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
  }
  EXPECT_EQ(read_file(name), "old\n");
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

constexpr uid_t nobody = 65534;

// A file of another user keeps its owner and group when root replaces it; a setuid
// or setgid one is written through, which keeps its inode and so all it carries.
TEST_P(output_file_test, KeepsTheOwnerAndGroupOfAnotherUsersFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give files to another user";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << "under " << emulator
                 << ", root of a user namespace: a write takes the setuid bit away";
  }
  write_file(name, "old contents\n");
  // Another user's file, one of root's whose group alone is another's, and
  // another user's whose group is root's.
  const std::pair<uid_t, gid_t> owners[] = {{nobody, nobody}, {0, nobody}, {nobody, 0}};
  for (const auto& [owner, group] : owners) {
    ASSERT_EQ(::chown(name.c_str(), owner, group), 0);
    ::chmod(name.c_str(), 0640);
    const ino_t before = status_of(name).st_ino;
    EXPECT_EQ(replace(name, "new\n"), 0);
    const struct stat after = status_of(name);
    EXPECT_NE(after.st_ino, before) << "replaced, not written through";
    EXPECT_EQ(after.st_uid, owner) << group;
    EXPECT_EQ(after.st_gid, group) << owner;
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(name), "new\n");
  }
  ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);

  for (const mode_t mode : {06755, 02750}) {
    ::chmod(name.c_str(), mode);
    const ino_t kept = status_of(name).st_ino;
    EXPECT_EQ(replace(name, "setuid\n"), 0);
    const struct stat through = status_of(name);
    EXPECT_EQ(through.st_ino, kept) << std::oct << mode;
    EXPECT_EQ(through.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(through.st_uid, nobody);
    EXPECT_EQ(read_file(name), "setuid\n");
  }
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// `value` as its `size` bytes, least significant first.
void put_little_endian(std::string& bytes, std::uint32_t value, std::size_t size) {
  for (std::size_t byte = 0; byte < size; ++byte) {
    bytes.push_back(static_cast<char>(value >> (8 * byte)));
  }
}

// An ACL as the system keeps it in the attribute system.posix_acl_access, in the
// little-endian words the kernel reads on every machine: the owner, one named
// user, the group, the mask and others, with their rights.
std::string access_acl(uid_t user, unsigned user_rights, unsigned mask) {
  struct entry {
    std::uint16_t tag;
    unsigned rights;
    std::uint32_t id;
  };
  const entry entries[] = {
      {0x01, 6, ~0u}, {0x02, user_rights, user}, {0x04, 4, ~0u}, {0x10, mask, ~0u}, {0x20, 0, ~0u}};
  std::string bytes;
  put_little_endian(bytes, 2, 4);
  for (const entry& e : entries) {
    put_little_endian(bytes, e.tag, 2);
    put_little_endian(bytes, e.rights, 2);
    put_little_endian(bytes, e.id, 4);
  }
  return bytes;
}

std::optional<std::string> attribute(const std::string& path, const char* key) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), key, value, sizeof value);
  return size < 0 ? std::nullopt : std::optional<std::string>(std::string(value, size));
}

// Extended attributes and an ACL stay as they were; a new file's ACL, inherited
// from the folder's default, is not kept where the old file had none.
TEST_P(output_file_test, KeepsExtendedAttributesAndAccessLists) {
  write_file(name, "old\n");
  ::chmod(name.c_str(), 0640);
  if (::setxattr(name.c_str(), "user.origin", "archive", 7, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  }
  const std::string acl = access_acl(nobody, 4, 6);
  if (::setxattr(name.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
  }
  const mode_t mode = mode_of(name);
  EXPECT_EQ(replace(name, "new\n"), 0);
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(attribute(name, "user.origin"), "archive");
  EXPECT_EQ(attribute(name, "system.posix_acl_access"), acl);
  EXPECT_EQ(mode_of(name), mode);

  const std::string plain = folder.file("plain.txt");
  write_file(plain, "old\n");
  ASSERT_EQ(
      ::setxattr(folder.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  EXPECT_EQ(replace(plain, "new\n"), 0);
  EXPECT_EQ(attribute(plain, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(folder_names(folder.path()), (names{"merge.txt", "plain.txt"}));
}

// Runs `body` in a child process as an ordinary user: as nobody when this is root.
test_support::child_result run_as_user(const std::function<void()>& body) {
  return test_support::run_in_child([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      std::_Exit(125);
    }
    body();
  });
}

// A file that "w" could not open for writing gives EACCES and is left as it was,
// by an ordinary user (nobody, when this is root, for whom every file is open).
TEST_P(output_file_test, GivesTheErrorForAFileTheUserMayNotWrite) {
  ::chmod(folder.path().c_str(), 0777);
  write_file(name, "old\n");
  ::chmod(name.c_str(), 0444);
  const auto run = run_as_user([&] {
    const auto descriptors = open_descriptors();
    output_file output(name.c_str(), GetParam());
    const int error = output.open();
    // Nothing is held once the open has failed.
    std::_Exit(open_descriptors() == descriptors ? error : 99);
  });
  EXPECT_EQ(run.status, EACCES) << std::strerror(run.status);
  EXPECT_EQ(read_file(name), "old\n");
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// A file "w" may write is written, where its folder does not let this process put
// a new file in its place: a folder it cannot write, or a sticky folder where the
// file is another user's.
class output_file_in_shared_folder : public output_file_test {
 protected:
  void SetUp() override {
    ::chmod(folder.path().c_str(), 0755);
    fs::create_directory(shared);
    write_file(file, "old contents\n");
    ::chmod(file.c_str(), 0666);
  }

  const std::string shared = folder.file("shared");
  const std::string file = shared + "/merge.txt";
};

TEST_P(output_file_in_shared_folder, WritesThroughWhereTheFolderCannotBeWritten) {
  ::chmod(shared.c_str(), 0555);
  const ino_t before = status_of(file).st_ino;
  const auto run = run_as_user([&] { std::_Exit(replace(file, "new\n")); });
  ::chmod(shared.c_str(), 0755);
  EXPECT_EQ(run.status, 0) << std::strerror(run.status);
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_EQ(status_of(file).st_ino, before);
  EXPECT_EQ(folder_names(shared), names{"merge.txt"});
}

TEST_P(output_file_in_shared_folder, WritesThroughAnotherUsersFileInAStickyFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to leave a file of another user in a sticky folder";
  }
  ::chmod(shared.c_str(), 01777);
  const ino_t before = status_of(file).st_ino;
  const auto sticky = run_as_user([&] { std::_Exit(write_through(file, "newer\n", shared)); });
  EXPECT_EQ(sticky.status, 0) << std::strerror(sticky.status);
  EXPECT_EQ(read_file(file), "newer\n");
  EXPECT_EQ(status_of(file).st_ino, before);
  EXPECT_EQ(folder_names(shared), names{"merge.txt"});
}

// Where "w" would meet the kernel's protections of sticky folders, the output
// asks the settings (here a folder of the test's own) as the kernel does: a link
// of another user's in /tmp is not followed, nor is another user's file there
// opened, with EACCES and all as it was; where the settings let "w" go the file is
// replaced, and where they cannot be read it is written through by its name, for
// the kernel to decide.
struct sticky_case {
  const char* what;
  // protected_symlinks, protected_regular, protected_fifos; nullptr: no such file.
  const char* settings[3];
  enum class planted { link, dangling_link, file } merge;
  mode_t folder_mode;
  enum class outcome { refused, replaced, as_the_kernel_decides } result;
};

TEST_P(output_file_test, RefusesWhatTheKernelRefusesInStickyFolders) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to leave a link or a file of another user in a sticky folder";
  }
  using planted = sticky_case::planted;
  using outcome = sticky_case::outcome;
  const sticky_case cases[] = {
      {"AnothersLinkAtOne", {"1\n", "0\n", "0\n"}, planted::link, 01777, outcome::refused},
      {"AnothersLinkAtZero", {"0\n", "2\n", "2\n"}, planted::link, 01777, outcome::replaced},
      {"AnothersLinkUnknown",
       {nullptr, "0\n", "0\n"},
       planted::link,
       01777,
       outcome::as_the_kernel_decides},
      {"AnothersLinkInAGroupFolder",
       {"1\n", "2\n", "2\n"},
       planted::link,
       01770,
       outcome::replaced},
      {"AnothersDanglingLinkAtOne",
       {"1\n", "0\n", "0\n"},
       planted::dangling_link,
       01777,
       outcome::refused},
      {"AnothersDanglingLinkAtZero",
       {"0\n", "0\n", "0\n"},
       planted::dangling_link,
       01777,
       outcome::replaced},
      {"AnothersDanglingLinkUnknown",
       {nullptr, nullptr, nullptr},
       planted::dangling_link,
       01777,
       outcome::as_the_kernel_decides},
      {"AnothersFileAtOne", {"0\n", "1\n", "0\n"}, planted::file, 01777, outcome::refused},
      {"AnothersFileAtZero", {"1\n", "0\n", "2\n"}, planted::file, 01777, outcome::replaced},
      {"AnothersFileUnknown",
       {"1\n", nullptr, "2\n"},
       planted::file,
       01777,
       outcome::as_the_kernel_decides},
      {"AnothersFileInAGroupFolderAtOne",
       {"0\n", "1\n", "0\n"},
       planted::file,
       01770,
       outcome::replaced},
      {"AnothersFileInAGroupFolderAtTwo",
       {"0\n", "2\n", "0\n"},
       planted::file,
       01770,
       outcome::refused},
  };
  const char* const setting_names[] = {"protected_symlinks", "protected_regular",
                                       "protected_fifos"};
  const std::string victim = folder.file("victim.txt");
  const std::string made = folder.file("made.txt");
  const std::string shared = folder.file("shared");
  const std::string settings = folder.file("settings");
  const std::string merge = shared + "/merge.txt";
  for (const sticky_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared);
    fs::remove_all(settings);
    fs::remove(made);
    fs::create_directory(settings);
    for (int i = 0; i < 3; ++i) {
      if (c.settings[i] != nullptr) {
        write_file(settings + "/" + setting_names[i], c.settings[i]);
      }
    }
    write_file(victim, "victim\n");
    fs::create_directory(shared);
    ::chmod(shared.c_str(), c.folder_mode);
    std::string target = merge;
    switch (c.merge) {
      case planted::link:
        target = victim;
        fs::create_symlink(victim, merge);
        break;
      case planted::dangling_link:
        target = made;
        fs::create_symlink(made, merge);
        break;
      case planted::file:
        write_file(merge, "victim\n");
        ::chmod(merge.c_str(), 0644);
        break;
    }
    ASSERT_EQ(::lchown(merge.c_str(), nobody, nobody), 0);
    const bool existed = c.merge != planted::dangling_link;
    const ino_t before = existed ? status_of(target).st_ino : 0;

    output_file output(merge.c_str(), GetParam(), settings.c_str());
    int error = output.open();
    if (error == 0) {
      std::fputs("new\n", output.stream());
      error = output.commit();
    }
    const bool link = c.merge != planted::file;
    EXPECT_EQ(fs::is_symlink(merge), link);
    EXPECT_EQ(folder_names(shared), names{"merge.txt"});
    const bool written = error == 0;
    switch (c.result) {
      case outcome::refused:
        EXPECT_EQ(error, EACCES) << std::strerror(error);
        break;
      case outcome::replaced:
        EXPECT_EQ(error, 0) << std::strerror(error);
        if (existed) {
          EXPECT_NE(status_of(target).st_ino, before) << "written through, not replaced";
          EXPECT_EQ(status_of(target).st_uid, nobody * (c.merge == planted::file));
        }
        break;
      case outcome::as_the_kernel_decides:
        // "w" by the name: the system's own settings decide, whatever they are.
        EXPECT_TRUE(error == 0 || error == EACCES) << std::strerror(error);
        if (written && existed) {
          EXPECT_EQ(status_of(target).st_ino, before) << "replaced, not written through";
        }
        break;
    }
    if (written) {
      EXPECT_EQ(read_file(target), "new\n");
    } else {
      EXPECT_EQ(fs::exists(target), existed);
      if (existed) {
        EXPECT_EQ(read_file(target), "victim\n");
        EXPECT_EQ(status_of(target).st_ino, before);
      }
    }
  }
}

// A link the system resolves to what no name leads to, /proc/self/fd/N or
// /dev/stderr of a pipe, or /proc/self/fd/N of a file whose name is gone, is
// written through.
TEST_P(output_file_test, WritesThroughALinkTheSystemResolvesElsewhere) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const auto run = test_support::run_in_child([&] {
    ::close(ends[0]);
    if (::dup2(ends[1], STDERR_FILENO) < 0) {
      std::_Exit(124);
    }
    fs::create_symlink("/dev/stderr", folder.file("stderr.txt"));
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), folder.file("fd.txt"));
    const int through_fd = replace(folder.file("fd.txt"), "by fd\n");
    const int through_stderr = replace(folder.file("stderr.txt"), "by stderr\n");
    std::_Exit(through_fd != 0 ? through_fd : through_stderr);
  });
  ::close(ends[1]);
  char got[64] = {};
  const ssize_t size = ::read(ends[0], got, sizeof got);
  ::close(ends[0]);
  EXPECT_EQ(run.status, 0) << std::strerror(run.status);
  EXPECT_EQ(std::string(got, size > 0 ? size : 0), "by fd\nby stderr\n");
  EXPECT_EQ(folder_names(folder.path()), (names{"fd.txt", "stderr.txt"}));

  const std::string gone = folder.file("gone.txt");
  write_file(gone, "old contents\n");
  const int held = ::open(gone.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ::unlink(gone.c_str());
  fs::create_symlink("/proc/self/fd/" + std::to_string(held), folder.file("held.txt"));
  EXPECT_EQ(replace(folder.file("held.txt"), "new\n"), 0);
  char back[16] = {};
  EXPECT_EQ(::pread(held, back, sizeof back, 0), 4);
  EXPECT_EQ(std::string(back), "new\n");
  ::close(held);
  EXPECT_EQ(folder_names(folder.path()), (names{"fd.txt", "held.txt", "stderr.txt"}));
}

// An early end of the process, which runs no destructors, abandons the new
// contents wherever it comes between open() and commit(): the file stays as it
// was, and no hidden file is left.
TEST_P(output_file_test, AnEarlyEndAbandonsTheNewContentsAtEveryPoint) {
  enum class point { opened, written, flushed };
  const bool named = GetParam() == output_file::temporary::named;
  for (const point at : {point::opened, point::written, point::flushed}) {
    write_file(name, "old\n");
    const auto run = test_support::run_in_child([&] {
      // Never destroyed: only the end of the process may abandon it.
      alignas(output_file) static unsigned char storage[sizeof(output_file)];
      auto* const output = new (storage) output_file(name.c_str(), GetParam());
      if (output->open() != 0) {
        std::_Exit(10);
      }
      if (at != point::opened) {
        std::fputs("new\n", output->stream());
      }
      if (at == point::flushed) {
        std::fflush(output->stream());
      }
      // A named temporary stands beside the file when the process ends.
      if (folder_names(folder.path()).size() != (named ? 2u : 1u)) {
        std::_Exit(11);
      }
      end_process(exit_status::file_failure);
    });
    EXPECT_EQ(run.status, -1) << static_cast<int>(at);
    EXPECT_EQ(read_file(name), "old\n") << static_cast<int>(at);
    EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"}) << static_cast<int>(at);
  }
}

// Once the new contents have taken the file's place, or been abandoned, no
// signal removes anything: each has the action it had before the output was
// opened, which a named temporary replaced while it stood.
TEST_P(output_file_test, GivesTheSignalsTheirActionsBackOnceDone) {
  write_file(name, "old\n");
  const bool named = GetParam() == output_file::temporary::named;
  const auto run = test_support::run_in_child([&] {
    std::signal(SIGTERM, SIG_DFL);
    for (const bool committed : {true, false}) {
      output_file output(name.c_str(), GetParam());
      if (output.open() != 0) {
        std::_Exit(10);
      }
      struct sigaction during {};
      ::sigaction(SIGTERM, nullptr, &during);
      if ((during.sa_handler != SIG_DFL) != named) {
        std::_Exit(11);
      }
      committed ? static_cast<void>(output.commit()) : output.abandon();
      struct sigaction after {};
      ::sigaction(SIGTERM, nullptr, &after);
      if (after.sa_handler != SIG_DFL) {
        std::_Exit(committed ? 12 : 13);
      }
    }
    std::_Exit(0);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// The file open as the process's standard output or error (merge.txt leads to it
// through /dev/stdout or /dev/stderr) is written through, as "w" writes it: what
// is printed to it afterwards goes on in the same file, instead of into a file
// replaced and gone. "w" empties it first, and writes from its start.
TEST_P(output_file_test, WritesThroughTheFileOpenAsStandardOutputOrError) {
  for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
    const std::string printed = folder.file("printed.txt");
    write_file(printed, "");
    const ino_t before = status_of(printed).st_ino;
    const auto run = test_support::run_in_child([&] {
      // As a shell's "> printed.txt" would give it.
      const int file = ::open(printed.c_str(), O_WRONLY | O_TRUNC);
      if (file < 0 || ::dup2(file, standard) < 0) {
        std::_Exit(124);
      }
      fs::create_symlink(standard == STDOUT_FILENO ? "/dev/stdout" : "/dev/stderr", name);
      if (::write(standard, "before\n", 7) != 7) {
        std::_Exit(125);
      }
      const int replaced = replace(name, "merged\n");
      if (::write(standard, "after\n", 6) != 6) {
        std::_Exit(126);
      }
      std::_Exit(replaced);
    });
    EXPECT_EQ(run.status, 0) << standard << ": " << std::strerror(run.status);
    EXPECT_EQ(status_of(printed).st_ino, before) << standard;
    EXPECT_EQ(read_file(printed), "merged\nafter\n") << standard;
    EXPECT_TRUE(fs::is_symlink(name)) << standard;
    EXPECT_EQ(folder_names(folder.path()), (names{"merge.txt", "printed.txt"})) << standard;
    fs::remove(name);
  }
}

// An attribute the system's policy leaves out of a copy (/etc/xattr.conf) is not
// kept, and does not make the file be written through: the rest are kept.
TEST_P(output_file_test, LeavesOutTheAttributesTheSystemsPolicySkips) {
  const char* const skipped = "user.Beagle.associations";
  if (::attr_copy_action(skipped, nullptr) != ATTR_ACTION_SKIP) {
    GTEST_SKIP() << "the system's policy (/etc/xattr.conf) does not skip " << skipped;
  }
  write_file(name, "old\n");
  if (::setxattr(name.c_str(), skipped, "index", 5, 0) != 0 ||
      ::setxattr(name.c_str(), "user.origin", "archive", 7, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  }
  const ino_t before = status_of(name).st_ino;
  EXPECT_EQ(replace(name, "new\n"), 0);
  EXPECT_NE(status_of(name).st_ino, before) << "replaced, not written through";
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(attribute(name, skipped), std::nullopt);
  EXPECT_EQ(attribute(name, "user.origin"), "archive");
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// A file with capabilities is written through: writing it takes them away, so a
// replacement that kept them would keep what "w" does not.
TEST_P(output_file_test, WritesThroughAFileWithCapabilities) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file capabilities";
  }
  write_file(name, "old\n");
  // Version 2 of the attribute, in the little-endian words the kernel reads on every
  // machine: its revision, then CAP_NET_BIND_SERVICE (bit 10) permitted, nothing else.
  std::string capabilities;
  for (const std::uint32_t word : {0x02000000u, 1u << 10, 0u, 0u, 0u}) {
    put_little_endian(capabilities, word, 4);
  }
  ASSERT_EQ(
      ::setxattr(name.c_str(), "security.capability", capabilities.data(), capabilities.size(), 0),
      0)
      << std::strerror(errno);
  const ino_t before = status_of(name).st_ino;
  EXPECT_EQ(write_through(name, "new\n", folder.path()), 0);
  EXPECT_EQ(status_of(name).st_ino, before);
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

std::string temporary_name(const testing::TestParamInfo<output_file::temporary>& info) {
  return info.param == output_file::temporary::named ? "named" : "unnamed";
}
INSTANTIATE_TEST_SUITE_P(Temporaries, output_file_test,
                         testing::Values(output_file::temporary::unnamed_where_possible,
                                         output_file::temporary::named),
                         temporary_name);
INSTANTIATE_TEST_SUITE_P(Temporaries, output_file_in_shared_folder,
                         testing::Values(output_file::temporary::unnamed_where_possible,
                                         output_file::temporary::named),
                         temporary_name);

// While they are written, the new contents are in a file without a name, or in
// one with a hidden name beside the file.
TEST(output_file, HoldsTheNewContentsWithoutANameWhereTheSystemAllows) {
  test_support::scratch_folder folder;
  const std::string name = folder.file("merge.txt");
  {
    output_file output(name.c_str());
    ASSERT_EQ(output.open(), 0);
    EXPECT_EQ(folder_names(folder.path()), names{});
  }
  output_file output(name.c_str(), output_file::temporary::named);
  ASSERT_EQ(output.open(), 0);
  const names during = folder_names(folder.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with(".merge.txt.associations-")) << during[0];
  output.abandon();

  // Beside a name of the longest length, the hidden name is cut to that length.
  const std::string longest(NAME_MAX, 'l');
  output_file beside(folder.file(longest).c_str(), output_file::temporary::named);
  ASSERT_EQ(beside.open(), 0);
  const names hidden = folder_names(folder.path());
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].size(), std::size_t{NAME_MAX});
  EXPECT_TRUE(hidden[0].starts_with("." + longest.substr(0, 100))) << hidden[0];
}

}  // namespace
