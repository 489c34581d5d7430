#include "files/output_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "process/background.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::folder_names;
using test_support::read_file;
using test_support::write_file;

using names = std::vector<std::string>;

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

  test_support::scratch_folder folder;
  const std::string name = folder.file("merge.txt");
};

TEST_P(output_file_test, ReplacesTheFileWholeKeepingItsPermissionBits) {
  write_file(name, "old contents, longer than the new\n");
  ::chmod(name.c_str(), 0640);
  EXPECT_EQ(replace(name, "new\n"), 0);
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(mode_of(name), 0640u);
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// A new file gets what fopen's "w" gives: 0666 less the umask.
TEST_P(output_file_test, ANewFileGetsTheModeOfTheUmask) {
  const auto run = test_support::run_in_child([&] {
    ::umask(027);
    std::exit(replace(name, "new\n"));
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(mode_of(name), 0640u);
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

TEST_P(output_file_test, AbandonedContentsLeaveTheFileAsItWas) {
  write_file(name, "old\n");
  for (const bool destroyed : {false, true}) {
    output_file output(name.c_str(), GetParam());
    ASSERT_EQ(output.open(), 0);
    std::fputs("new\n", output.stream());
    std::fflush(output.stream());
    if (!destroyed) {
      output.abandon();
      EXPECT_EQ(read_file(name), "old\n");
      EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
    }
  }
  EXPECT_EQ(read_file(name), "old\n");
  EXPECT_EQ(folder_names(folder.path()), names{"merge.txt"});
}

// The file a chain of links leads to is replaced, made where a dangling link
// points; the links stay links.
TEST_P(output_file_test, FollowsSymbolicLinksToTheFileReplaced) {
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
  if (::geteuid() != 0) {
    write_file(name, "old\n");
    ::chmod(name.c_str(), 0444);
    EXPECT_EQ(replace(name, "new\n"), EACCES);
    EXPECT_EQ(read_file(name), "old\n");
  }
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
  // Nothing of a device can be lost by writing it.
  std::FILE* const null = std::fopen("/dev/null", "r");
  EXPECT_FALSE(output_file("/dev/null", GetParam()).is_same_file(null));
  std::fclose(null);
}

// Names and links that cannot be held, or lead nowhere, fail before anything is
// made; a chain of links is followed as far as the system follows one (40 links).
TEST_P(output_file_test, RefusesNamesThatCannotBeFollowed) {
  EXPECT_EQ(output_file("", GetParam()).open(), ENOENT);
  EXPECT_EQ(replace(std::string(PATH_MAX, 'n'), "new\n"), ENAMETOOLONG);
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
          finish_background();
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
// descriptor like any other, whether the file is replaced or written through.
TEST_P(output_file_test, WorksOnDescriptorZero) {
  const std::string linked = folder.file("linked.txt");
  for (const std::string& target : {name, linked}) {
    write_file(target, "old\n");
  }
  fs::create_hard_link(linked, folder.file("other.txt"));
  for (const std::string& target : {name, linked}) {
    const auto run = test_support::run_in_child([&] {
      ::close(STDIN_FILENO);
      std::_Exit(replace(target, "new\n") == 0 && ::fcntl(STDIN_FILENO, F_GETFD) < 0 ? 0 : 1);
    });
    EXPECT_EQ(run.status, 0) << target;
    EXPECT_EQ(read_file(target), "new\n") << target;
  }
  EXPECT_EQ(folder_names(folder.path()), (names{"linked.txt", "merge.txt", "other.txt"}));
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
  write_file(name, "old contents\n");
  ASSERT_EQ(::chown(name.c_str(), nobody, nobody), 0);
  ::chmod(name.c_str(), 0640);
  const ino_t before = status_of(name).st_ino;
  EXPECT_EQ(replace(name, "new\n"), 0);
  const struct stat after = status_of(name);
  EXPECT_NE(after.st_ino, before) << "replaced, not written through";
  EXPECT_EQ(after.st_uid, nobody);
  EXPECT_EQ(after.st_gid, nobody);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(name), "new\n");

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

// An ACL as the system keeps it in the attribute system.posix_acl_access: the
// owner, one named user, the group, the mask and others, with their rights.
std::string access_acl(uid_t user, unsigned user_rights, unsigned mask) {
  struct entry {
    std::uint16_t tag;
    std::uint16_t rights;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const entry entries[] = {{0x01, 6, ~0u},
                           {0x02, static_cast<std::uint16_t>(user_rights), user},
                           {0x04, 4, ~0u},
                           {0x10, static_cast<std::uint16_t>(mask), ~0u},
                           {0x20, 0, ~0u}};
  std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
  bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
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

// A file "w" may write is written, where its folder does not let this process put
// a new file in its place: a folder it cannot write, a sticky folder and another
// user's file.
TEST_P(output_file_test, WritesThroughWhereTheFolderForbidsAReplacement) {
  ::chmod(folder.path().c_str(), 0755);
  const std::string shared = folder.file("shared");
  fs::create_directory(shared);
  const std::string file = shared + "/merge.txt";
  write_file(file, "old contents\n");
  ::chmod(file.c_str(), 0666);
  ::chmod(shared.c_str(), 0555);
  const auto run = run_as_user([&] { std::_Exit(replace(file, "new\n")); });
  ::chmod(shared.c_str(), 0755);
  EXPECT_EQ(run.status, 0) << std::strerror(run.status);
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_EQ(folder_names(shared), names{"merge.txt"});

  if (::geteuid() != 0) {
    return;  // only root can leave another user's file in a sticky folder
  }
  ::chmod(shared.c_str(), 01777);
  const ino_t before = status_of(file).st_ino;
  const auto sticky = run_as_user([&] { std::_Exit(replace(file, "newer\n")); });
  EXPECT_EQ(sticky.status, 0) << std::strerror(sticky.status);
  EXPECT_EQ(read_file(file), "newer\n");
  EXPECT_EQ(status_of(file).st_ino, before);
  EXPECT_EQ(folder_names(shared), names{"merge.txt"});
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

INSTANTIATE_TEST_SUITE_P(Temporaries, output_file_test,
                         testing::Values(output_file::temporary::unnamed_where_possible,
                                         output_file::temporary::named),
                         [](const testing::TestParamInfo<output_file::temporary>& info) {
                           return info.param == output_file::temporary::named ? "named" : "unnamed";
                         });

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
}

}  // namespace
