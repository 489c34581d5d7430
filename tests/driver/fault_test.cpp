// Anomaly runs: the k-th allocation of the list arena, the k-th block read of each
// file and the k-th block write fail, for every k a whole run reaches, and each
// system call that puts the new merge.txt in place fails in turn. Each run is made
// with the files read on threads of their own and with one thread, which must give
// the same bytes. Each run must end with
// the status for that failure and one line on standard error saying why, with
// what it printed a prefix of a complete run's, "merge.txt" either as it was
// before the run (a failure while merging) or the complete new one (later), and no
// other file left in the folder; or, for a call whose failure it gets round, end
// as a complete run does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/exercises.hpp"
#include "io/text_stream.hpp"
#include "list/association_list.hpp"
#include "test_support.hpp"

namespace {

using test_support::read_file;
using test_support::write_file;

// Inputs of several blocks each, with dates inside and outside the range.
std::string input_lines(const char* name, int count, int step) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int day = 1 + (i * step / 40) % 28;
    const int month = 1 + (i * step / 1120) % 12;
    text += std::string(name) + std::to_string(day) + "/" + std::to_string(month) + "/2009\n";
  }
  return text;
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

class fault_test : public testing::Test {
 protected:
  void SetUp() override {
    // Each input's first line ends in its second block, so that a read can fail
    // before either input has given a line.
    const std::string blanks(text_block_size * 3 / 2, ' ');
    write_file(folder.file("associazione1.txt"),
               "First     " + blanks + "1/1/2009\n" + input_lines("First     ", 9000, 1));
    write_file(folder.file("associazione2.txt"),
               "Second    " + blanks + "1/1/2009\n" + input_lines("Second    ", 7000, 1));
    const auto full = test_support::run_program(folder.path());
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(full.errors, "");
    full_output = full.output;
    full_merge = read_file(folder.file("merge.txt"));
    leave_stale_merge();
  }

  // Each run starts from a "merge.txt" of other bytes, which a failure while
  // merging must leave as it is.
  void leave_stale_merge() { write_file(folder.file("merge.txt"), stale_merge); }

  // Checks one failing run; gives true when the failure point lay past the run's end.
  bool check(const test_support::child_result& run, int failure_status, std::string_view reason,
             int k) {
    const std::string merged = read_file(folder.file("merge.txt"));
    const auto names = test_support::folder_names(folder.path());
    leave_stale_merge();
    EXPECT_EQ(names,
              (std::vector<std::string>{"associazione1.txt", "associazione2.txt", "merge.txt"}))
        << "k = " << k;
    if (run.status == 0) {
      EXPECT_EQ(run.output, full_output) << "k = " << k;
      EXPECT_EQ(merged, full_merge) << "k = " << k;
      EXPECT_EQ(run.errors, "") << "k = " << k;
      return true;
    }
    EXPECT_EQ(run.status, failure_status) << "k = " << k;
    EXPECT_TRUE(full_output.starts_with(run.output)) << "k = " << k;
    // The merge is complete when the third exercise has begun.
    const bool merged_whole = run.output.find("Test Esercizio 3") != std::string::npos;
    EXPECT_EQ(merged, merged_whole ? full_merge : stale_merge) << "k = " << k;
    EXPECT_TRUE(run.errors.starts_with("associations: ")) << "k = " << k << ": " << run.errors;
    EXPECT_TRUE(run.errors.ends_with(std::string(reason) + "\n"))
        << "k = " << k << ": " << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << "k = " << k;
    return false;
  }

  // Runs the program under the failure-injection library with `failures`, its
  // environment entries (NAME=value), with threads and with one thread: the two
  // must print, write and end the same. Gives the run with threads.
  test_support::child_result run_failing(std::vector<std::string> failures, bool compared = true) {
    test_support::program_options options;
    options.environment = std::move(failures);
    options.environment.push_back(std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION);
    options.environment.push_back("ASSOCIATIONS_COUNT_THREADS=" + counts.file("threads"));
    const auto names_before = test_support::folder_names(folder.path());
    const std::string merge_before = read_file(folder.file("merge.txt"));
    std::filesystem::remove(counts.file("threads"));
    // Every file on a thread of its own, however small: the inputs are of some
    // hundred KiB, below what the program gives a thread by default.
    const std::vector<std::string> environment = options.environment;
    options.environment.push_back("ASSOCIATIONS_THREADS=all");
    const auto threaded = test_support::run_program(folder.path(), options);
    options.environment = environment;
    const bool counted = std::filesystem::exists(counts.file("threads"));
    threads_of_threaded_runs += started_threads();
    if (!compared) {
      return threaded;
    }
    compared_runs += counted ? 1 : 0;
    const test_support::whole_run threaded_whole =
        test_support::whole_run_in(folder.path(), threaded);
    // The second run starts from what the first started from.
    for (const std::string& name : threaded_whole.names) {
      if (std::find(names_before.begin(), names_before.end(), name) == names_before.end()) {
        std::filesystem::remove(folder.file(name));
      }
    }
    write_file(folder.file("merge.txt"), merge_before);
    options.environment.push_back("ASSOCIATIONS_THREADS=1");
    std::filesystem::remove(counts.file("threads"));
    const test_support::whole_run single = test_support::run_whole(folder.path(), options);
    EXPECT_EQ(started_threads(), 0) << "a run on one thread started a thread";
    EXPECT_TRUE(test_support::same_run(threaded_whole, single));
    return threaded;
  }

  // Runs the program with the k-th read or write (`variable`) of `file` failing,
  // for k = 1, 2, ... until a run gets past all of them; gives that k. `also` is
  // another environment entry for every run, when not empty.
  int fail_each(const char* variable, const char* file, std::string_view reason,
                const std::string& also = "") {
    int k = 1;
    for (; k < 200; ++k) {
      SCOPED_TRACE(std::string(variable) + "=" + file + ":" + std::to_string(k) + " " + also);
      leave_stale_merge();
      std::vector<std::string> failures = {std::string(variable) + "=" + file + ":" +
                                           std::to_string(k)};
      if (!also.empty()) {
        failures.push_back(also);
      }
      const auto run = run_failing(failures);
      if (check(run, -1, reason, k)) {
        break;
      }
    }
    EXPECT_LT(k, 200);
    return k;
  }

  // How many threads the last run started (0 where it did not exit to say).
  long started_threads() const {
    const std::string count = read_file(counts.file("threads"));
    return count.empty() ? 0 : std::stol(count);
  }

  // The runs that compared the modes must have run both: threads started in some
  // of their runs with threads that exited (not all: a failure before the inputs
  // are opened leaves none to start, and a run a signal ends cannot say).
  // The build that reads lines through the C library runs on one thread by default.
  void TearDown() override {
    if (compared_runs > 0 && test_support::reads_lines_in_blocks &&
        !test_support::left_out("reading_threads")) {
      EXPECT_GT(threads_of_threaded_runs, 0) << "no run with threads started one";
    }
  }

  test_support::scratch_folder folder;
  test_support::scratch_folder counts;
  int compared_runs = 0;  // that exited, and so told how many threads they started
  long threads_of_threaded_runs = 0;
  std::string full_output;
  std::string full_merge;
  const std::string stale_merge = "Stale     1/1/2000\n";
  // The entry that leaves the program no unnamed files: its temporary has a name.
  const std::string no_unnamed_files = "ASSOCIATIONS_NO_TMPFILE=1";
};

TEST_F(fault_test, EveryFailedReadEndsWithMinusOne) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the C library's reader fills its buffer without std::fread";
  }
  // With a named temporary too, which a failing run must leave no trace of.
  for (const std::string& temporary : {std::string(), no_unnamed_files}) {
    for (const char* file : {"associazione1.txt", "associazione2.txt", "merge.txt"}) {
      EXPECT_GT(fail_each("ASSOCIATIONS_FAIL_READ", file, "Input/output error", temporary), 3)
          << file << " should be read in several blocks";
    }
  }
}

TEST_F(fault_test, EveryFailedWriteEndsWithMinusOne) {
  for (const std::string& temporary : {std::string(), no_unnamed_files}) {
    EXPECT_GT(fail_each("ASSOCIATIONS_FAIL_WRITE", "merge.txt",
                        "merge.txt: No space left on device", temporary),
              2)
        << "the run should write several blocks";
  }
}

// The calls that put the new merge.txt in its place, failing one or two at a time:
// the run either ends with -1 and the old merge.txt untouched, or gets round the
// failure and ends as a complete run does. Either way no hidden file stays.
TEST_F(fault_test, EveryFailedCallOfThePlacingEndsWithMinusOneOrIsGotRound) {
  const auto calls = [](std::initializer_list<std::pair<const char*, int>> failures) {
    std::string entries;
    for (const auto& [name, error] : failures) {
      entries += std::string(name) + "=" + std::to_string(error) + " ";
    }
    return entries;
  };
  const struct {
    std::string calls;
    const char* reason;     // null for a run that gets round the failure
    std::string also = "";  // another failure in the same run
  } cases[] = {
      {calls({{"fstatat", EACCES}}), "merge.txt: Permission denied"},
      {calls({{"openat", EROFS}}), "merge.txt: Read-only file system"},
      {calls({{"access", ENOENT}}), nullptr},  // no /proc: a hidden name
      // A merge that fails removes its hidden name.
      {calls({{"access", ENOENT}}), "merge.txt: No space left on device",
       "ASSOCIATIONS_FAIL_WRITE=merge.txt:1"},
      {calls({{"access", ENOENT}}), "Input/output error",
       "ASSOCIATIONS_FAIL_READ=associazione1.txt:3"},
      // The old file opened, then the temporary: no unnamed files, a hidden name.
      {calls({{"openat", 0}, {"openat", EOPNOTSUPP}}), nullptr},
      {calls({{"openat", 0}, {"openat", EOPNOTSUPP}, {"openat", ENOSPC}}),
       "merge.txt: No space left on device"},
      // A folder that may not take a new file, and an attribute that cannot be
      // kept: written through.
      {calls({{"openat", 0}, {"openat", EACCES}, {"openat", EACCES}}), nullptr},
      {calls({{"fchmod", EPERM}}), nullptr},
      {calls({{"access", ENOENT}, {"fchmod", EPERM}}), nullptr},
      {calls({{"flistxattr", EIO}}), "merge.txt: Input/output error"},
      // The old file's attribute, which the system will not copy or read: written
      // through where the file system does not take it or it may not be read,
      // an error otherwise.
      {calls({{"fsetxattr", EOPNOTSUPP}}), nullptr},
      {calls({{"fsetxattr", EPERM}}), nullptr},
      {calls({{"fgetxattr", EACCES}}), nullptr},
      {calls({{"fsetxattr", EIO}}), "merge.txt: Input/output error"},
      {calls({{"fdopen", ENOMEM}}), "merge.txt: Cannot allocate memory"},
      {calls({{"fflush", ENOSPC}}), "merge.txt: No space left on device"},
      // The merge flushes its output, and again as it closes it; then the commit.
      {calls({{"fflush", 0}, {"fflush", 0}, {"fflush", ENOSPC}}),
       "merge.txt: No space left on device"},
      {calls({{"linkat", EEXIST}, {"linkat", EEXIST}}), nullptr},  // a hidden name taken
      {calls({{"linkat", ENOSPC}}), "merge.txt: No space left on device"},
      {calls({{"fclose", EIO}}), "merge.txt: Input/output error"},
      {calls({{"renameat2", EINVAL}}), nullptr},  // no exchange: renamed over
      {calls({{"renameat2", EINVAL}, {"renameat", EXDEV}}), "merge.txt: Invalid cross-device link"},
      // Threads that cannot be started: the files are read on the one thread.
      {calls({{"pthread_create", EAGAIN}}), nullptr},
      {calls({{"pthread_create", 0}, {"pthread_create", EAGAIN}, {"pthread_create", EAGAIN}}),
       nullptr},
  };
  // An attribute for the replacement to copy, kept by every run.
  const bool attributes =
      ::setxattr(folder.file("merge.txt").c_str(), "user.origin", "archive", 7, 0) == 0;
  for (const auto& c : cases) {
    if (c.also.starts_with("ASSOCIATIONS_FAIL_READ") && !test_support::reads_lines_in_blocks) {
      continue;  // the C library's reader fills its buffer without std::fread
    }
    if (c.calls.find("etxattr") != std::string::npos && !attributes) {
      continue;  // a file system that keeps no user attributes
    }
    SCOPED_TRACE(c.calls + c.also);
    std::vector<std::string> failures = {"ASSOCIATIONS_FAIL_CALLS=" + c.calls};
    if (!c.also.empty()) {
      failures.push_back(c.also);
    }
    const auto run = run_failing(failures);
    EXPECT_EQ(run.status, c.reason == nullptr ? 0 : -1);
    check(run, -1, c.reason == nullptr ? "" : c.reason, 0);
  }
}

// A merge.txt with another hard link is written through; a close that fails
// there is told too, and ends the run before the third exercise.
TEST_F(fault_test, AFailedCloseOfAFileWrittenThroughEndsWithMinusOne) {
  test_support::scratch_folder elsewhere;
  std::filesystem::create_hard_link(folder.file("merge.txt"), elsewhere.file("link.txt"));
  const auto run = run_failing({"ASSOCIATIONS_FAIL_CALLS=fclose=" + std::to_string(EIO)});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: Input/output error\n");
  EXPECT_TRUE(full_output.starts_with(run.output));
  EXPECT_EQ(run.output.find("Test Esercizio 3"), std::string::npos);
  EXPECT_EQ(read_file(elsewhere.file("link.txt")), full_merge);
}

// A merge.txt that is a link which cannot be read is left as it is, and so is the
// file it leads to.
TEST_F(fault_test, ALinkThatCannotBeReadEndsWithMinusOne) {
  std::filesystem::rename(folder.file("merge.txt"), folder.file("target.txt"));
  std::filesystem::create_symlink("target.txt", folder.file("merge.txt"));
  const auto run = run_failing({"ASSOCIATIONS_FAIL_CALLS=readlinkat=" + std::to_string(EIO)});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: Input/output error\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("merge.txt")));
  EXPECT_EQ(read_file(folder.file("target.txt")), stale_merge);
}

// When the old contents cannot be removed once the new have taken their place,
// the run has still succeeded; it says where the old contents are left.
TEST_F(fault_test, AnOldFileThatCannotBeRemovedIsTold) {
  // Not compared with one thread: the hidden name holds the process's number.
  const auto run = run_failing({"ASSOCIATIONS_FAIL_CALLS=unlinkat=" + std::to_string(EIO)}, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, full_output);
  EXPECT_EQ(read_file(folder.file("merge.txt")), full_merge);
  const auto names = test_support::folder_names(folder.path());
  ASSERT_EQ(names.size(), 4u);
  const std::string& hidden = names[0];
  EXPECT_TRUE(hidden.starts_with(".merge.txt.associations-")) << hidden;
  EXPECT_EQ(read_file(folder.file(hidden)), stale_merge);
  EXPECT_EQ(run.errors,
            "associations: merge.txt: the old contents could not be removed and are "
            "left in " +
                hidden + ": Input/output error\n");

  // A warning: --quiet silences it, and changes nothing else.
  std::filesystem::remove(folder.file(hidden));
  leave_stale_merge();
  test_support::program_options quiet;
  quiet.arguments = {"--quiet"};
  quiet.environment = {"ASSOCIATIONS_FAIL_CALLS=unlinkat=" + std::to_string(EIO),
                       std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION};
  const auto quiet_run = test_support::run_program(folder.path(), quiet);
  EXPECT_EQ(quiet_run.status, 0);
  EXPECT_EQ(quiet_run.errors, "");
  EXPECT_EQ(quiet_run.output, full_output);
  EXPECT_EQ(test_support::folder_names(folder.path()).size(), 4u);
}

// A signal that ends the process, arriving at any step of putting the new
// merge.txt in place, leaves it old or new and no other file: held back from the
// hidden name to the old file's removal, and a named temporary removed before the
// process dies. One of each kind: those a terminal or a job control sends, one
// that dumps core, SIGUSR1, SIGPWR, a real-time signal and a SIGABRT sent; and
// the C library's own two (32 and 33), which are held back by the system call,
// at every step but while a named temporary is written, which they cannot remove.
TEST_F(fault_test, ASignalAtAnyStepOfThePlacingLeavesNoOtherFile) {
  const struct {
    std::string temporary;  // the entry that chooses the kind of temporary
    const char* after;      // the call after which the signal comes
    bool writing_named;     // a named temporary stands, and is not yet committed
  } steps[] = {
      {"", "openat", false},           // the old file opened
      {"", "openat=0 openat", false},  // the unnamed temporary made
      {"", "fchmod", false},           // given the old file's mode, the last of what it keeps
      {"", "linkat", false},           // linked in under a hidden name
      {"", "renameat2", false},        // exchanged with the old file
      {"", "unlinkat", false},         // the old contents removed
      // No /proc, or no unnamed files: a named temporary.
      {"ASSOCIATIONS_FAIL_CALLS=access=2", "openat=0 openat", true},
      {"ASSOCIATIONS_FAIL_CALLS=access=2", "renameat2", false},
      {"ASSOCIATIONS_FAIL_CALLS=access=2", "unlinkat", false},
      {no_unnamed_files, "openat=0 openat", true},
      {no_unnamed_files, "fchmod", true},
      {no_unnamed_files, "renameat2", false},
      {no_unnamed_files, "unlinkat", false},
  };
  // The kernel's real-time signals the C library keeps for itself, below its SIGRTMIN.
  std::vector<int> kept_by_the_library;
  for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
    kept_by_the_library.push_back(signal);
  }
  ASSERT_EQ(kept_by_the_library, (std::vector<int>{32, 33}));
  for (const auto& step : steps) {
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,       SIGQUIT,
                                SIGUSR1, SIGPWR,  SIGRTMIN + 1, SIGABRT};
    if (!step.writing_named) {
      signals.insert(signals.end(), kept_by_the_library.begin(), kept_by_the_library.end());
    }
    for (const int signal : signals) {
      SCOPED_TRACE(step.temporary + " " + step.after + "=" + std::to_string(signal));
      std::vector<std::string> environment = {std::string("ASSOCIATIONS_RAISE_AFTER=") +
                                              step.after + "=" + std::to_string(signal)};
      if (!step.temporary.empty()) {
        environment.push_back(step.temporary);
      }
      const auto run = run_failing(environment);
      EXPECT_EQ(run.status, test_support::killed_by + signal);
      const std::string merged = read_file(folder.file("merge.txt"));
      EXPECT_TRUE(merged == stale_merge || merged == full_merge);
      EXPECT_EQ(test_support::folder_names(folder.path()),
                (std::vector<std::string>{"associazione1.txt", "associazione2.txt", "merge.txt"}));
      leave_stale_merge();
    }
  }
}

// The temporary is never open to more than the file it becomes. The run is
// stopped right after each step that makes it or gives it what the old file has
// (its owner and group, its attributes, its ACL, its mode), and the temporary's
// mode looked at: its owner's alone until the old file's ACL and mode are given.
TEST_F(fault_test, TheTemporaryIsNeverOpenToMoreThanTheFileItBecomes) {
  const std::string merge = folder.file("merge.txt");
  ::chmod(merge.c_str(), 0640);
  if (::setxattr(merge.c_str(), "user.origin", "archive", 7, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no user attributes: " << std::strerror(errno);
  }
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(merge.c_str(), 65534, 65534), 0);  // another user's file: fchown runs
  }
  const struct {
    const char* after;  // the call after which the run stops
    mode_t mode;        // the temporary's mode then
  } steps[] = {
      {"openat=0 openat", 0600},        // made, the old file opened first
      {"fchown", 0600},                 // given the old file's owner and group
      {"fsetxattr", 0600},              // given the old file's attribute
      {"fsetxattr=0 fsetxattr", 0640},  // given the ACL the old file's mode makes
      {"fchmod", 0640},                 // given the old file's mode
  };
  for (const std::string& temporary : {std::string(), no_unnamed_files}) {
    for (const auto& step : steps) {
      if (std::string_view(step.after) == "fchown" && !root) {
        continue;  // a file of one's own: no owner to give
      }
      SCOPED_TRACE(temporary + " " + step.after);
      test_support::program_options options;
      options.environment = {
          std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION,
          std::string("ASSOCIATIONS_RAISE_AFTER=") + step.after + "=" + std::to_string(SIGSTOP)};
      if (!temporary.empty()) {
        options.environment.push_back(temporary);
      }
      std::vector<ino_t> files;
      for (const std::string& name : test_support::folder_names(folder.path())) {
        files.push_back(status_of(folder.file(name)).st_ino);
      }
      test_support::running_program program(folder.path(), options);
      int stopped = 0;
      ASSERT_EQ(::waitpid(program.pid(), &stopped, WUNTRACED), program.pid());
      ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run did not stop there";
      // The temporary: the file open in the folder that none of its names is.
      std::vector<mode_t> modes;
      const std::string open_files = "/proc/" + std::to_string(program.pid()) + "/fd";
      for (const auto& entry : std::filesystem::directory_iterator(open_files)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry, error).string();
        struct stat open_file {};
        if (target.starts_with(folder.path().string() + "/") &&
            ::stat(entry.path().c_str(), &open_file) == 0 && S_ISREG(open_file.st_mode) &&
            std::find(files.begin(), files.end(), open_file.st_ino) == files.end()) {
          modes.push_back(open_file.st_mode & 07777);
        }
      }
      EXPECT_EQ(modes, std::vector<mode_t>{step.mode});
      const bool named = test_support::folder_names(folder.path()).size() == files.size() + 1;
      EXPECT_EQ(named, !temporary.empty());
      ::kill(program.pid(), SIGCONT);
      EXPECT_EQ(program.wait().status, 0);
      EXPECT_EQ(status_of(merge).st_mode & 07777, 0640u);
      EXPECT_EQ(status_of(merge).st_uid, root ? 65534u : ::geteuid());
      leave_stale_merge();
    }
  }
}

// Each block the program asks of the heap, refused in turn: a run ends with -3, out
// of memory, or gets round it with the very same output where the block was only
// wanted, not needed (standard output's whole block, in place of its first one).
TEST_F(fault_test, EveryRefusedHeapBlockEndsWithMinusThreeOrIsGotRound) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizer's runtime, loaded first, answers posix_memalign itself";
  }
  std::string plan;
  int got_round = 0;
  int last_failed = 0;
  for (int k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    // Not set against one thread: with every file on a thread of its own, the
    // small inputs' batches are mapped rather than taken from the heap, so the
    // heap's blocks come in another order.
    const auto run = run_failing(
        {"ASSOCIATIONS_FAIL_CALLS=" + plan + "posix_memalign=" + std::to_string(ENOMEM)}, false);
    if (check(run, -3, "associations: out of memory", k)) {
      got_round = got_round == 0 ? k : got_round;
    } else {
      last_failed = k;
    }
    plan += "posix_memalign=0 ";
  }
  EXPECT_GT(last_failed, 5) << "the run should ask the heap for many blocks";
  EXPECT_LT(last_failed, 40) << "the later calls should lie past the run's end";
  // Reached: a refused block the run got round, with refusals after it that ended runs.
  EXPECT_GT(got_round, 0);
  EXPECT_LT(got_round, last_failed);
}

TEST_F(fault_test, EveryFailedAllocationEndsWithMinusThree) {
  int k = 1;
  for (; k < 200; ++k) {
    const auto run = test_support::run_in_child([&] {
      if (::chdir(folder.path().c_str()) != 0) {
        std::_Exit(122);
      }
      static test_support::counting_source upstream;
      upstream.fail_at = k;
      // Small blocks, so that a run asks its upstream for many.
      restart_arena(upstream.source(), 64);
      std::exit(run_exercises());
    });
    if (check(run, -3, "associations: out of memory", k)) {
      break;
    }
  }
  EXPECT_GT(k, 10) << "the run should allocate many blocks";
  EXPECT_LT(k, 200);
}

}  // namespace
