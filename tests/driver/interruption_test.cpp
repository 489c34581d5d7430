// Runs of the built program stopped from outside, by a file-size limit, or waiting
// on an input that a FIFO has not given yet while a terminal watches its output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::folder_names;
using test_support::killed_by;
using test_support::read_file;
using test_support::write_file;

using names = std::vector<std::string>;
const names run_files = {"associazione1.txt", "associazione2.txt", "merge.txt"};

// `count` date-ordered lines from 1/1 of `year` on, seven a day.
std::string dated_lines(const char* name, int count, int year) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 22);
  for (int i = 0; i < count; ++i) {
    text += name;
    text += std::to_string(1 + i / 7 % 28) + "/" + std::to_string(1 + i / 196 % 12) + "/" +
            std::to_string(year + i / 2352) + "\n";
  }
  return text;
}

// Inputs larger than the limit, dated outside the range so that little is printed.
class file_size_limit : public testing::Test {
 protected:
  void SetUp() override {
    write_file(folder.file("associazione1.txt"), dated_lines("First     ", 60'000, 2011));
    write_file(folder.file("associazione2.txt"), dated_lines("Second    ", 60'000, 2011));
    write_file(folder.file("merge.txt"), old_merge);
    options.file_size_limit = rlim_t{1} << 20;
  }

  test_support::scratch_folder folder;
  const std::string old_merge = "Old       1/1/2000\n";
  test_support::program_options options;
};

TEST_F(file_size_limit, WithTheSignalIgnoredEndsWithMinusOneSayingWhy) {
  options.ignore_file_size_signal = true;
  const auto run = test_support::run_program(folder.path(), options);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: File too large\n");
  EXPECT_EQ(read_file(folder.file("merge.txt")), old_merge);
  EXPECT_EQ(folder_names(folder.path()), run_files);
}

// Through a pipe merge.txt is written while the merge reads: a write that fails
// stops the merge there, and what the input holds after that point (a line out of
// order) is never taken, so never warned about.
TEST_F(file_size_limit, AFailedWriteStopsTheMergeOfAPipe) {
  const std::string fifo = folder.file("associazione1.txt");
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  options.ignore_file_size_signal = true;
  test_support::running_program program(folder.path(), options);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Killed by SIGPIPE where the program stops reading first.
    const std::string lines = dated_lines("First     ", 60'000, 2011) + "Late      1/1/2000\n";
    const int out = ::open(fifo.c_str(), O_WRONLY);
    for (std::size_t done = 0; out >= 0 && done < lines.size();) {
      const ssize_t size = ::write(out, lines.data() + done, lines.size() - done);
      if (size <= 0) {
        break;
      }
      done += static_cast<std::size_t>(size);
    }
    std::_Exit(0);
  }
  const auto run = program.wait();
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: merge.txt: File too large\n");
  EXPECT_EQ(read_file(folder.file("merge.txt")), old_merge);
}

// Killed by SIGXFSZ while it writes the new merge.txt, a run leaves the old one and
// no other file, whether its temporary has no name or, on a file system without
// unnamed files, a hidden one.
class file_size_limit_killing : public file_size_limit,
                                public testing::WithParamInterface<const char*> {};

TEST_P(file_size_limit_killing, WithTheSignalsDefaultActionIsKilledLeavingMerge) {
  const bool named = std::string_view(GetParam()) == "named";
  if (named) {
    // Stopped once its temporary is made (after opening the old file), to see it.
    options.environment = {std::string("LD_PRELOAD=") + ASSOCIATIONS_FAULT_INJECTION,
                           "ASSOCIATIONS_NO_TMPFILE=1",
                           "ASSOCIATIONS_RAISE_AFTER=openat=0 openat=" + std::to_string(SIGSTOP)};
  }
  test_support::running_program program(folder.path(), options);
  if (named) {
    int stopped = 0;
    ASSERT_EQ(::waitpid(program.pid(), &stopped, WUNTRACED), program.pid());
    ASSERT_TRUE(WIFSTOPPED(stopped));
    const names during = folder_names(folder.path());
    ASSERT_EQ(during.size(), run_files.size() + 1);
    EXPECT_TRUE(during[0].starts_with(".merge.txt.associations-")) << during[0];
    ::kill(program.pid(), SIGCONT);
  }
  const auto run = program.wait();
  EXPECT_EQ(run.status, killed_by + SIGXFSZ);
  EXPECT_EQ(read_file(folder.file("merge.txt")), old_merge);
  EXPECT_EQ(folder_names(folder.path()), run_files);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, file_size_limit_killing, testing::Values("unnamed", "named"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// What a terminal shows within `timeout`, its line ends back to "\n", once it
// shows `wanted` or when the other side closes.
std::string read_terminal(int terminal, std::string& shown, const std::string& wanted,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (shown.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{terminal, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char block[4096];
    const ssize_t size = ::read(terminal, block, sizeof block);
    if (size <= 0) {
      break;
    }
    for (ssize_t i = 0; i < size; ++i) {
      if (block[i] != '\r') {
        shown.push_back(block[i]);
      }
    }
  }
  return shown;
}

// Each thread setting of the program: one thread, the default, a thread for every
// file.
class terminal : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(modes, terminal, testing::Values("1", "", "all"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return test_support::test_name(
                               *info.param == '\0' ? "default" : info.param, info.index);
                         });

// On a terminal each line shows as soon as it is printed: the first exercise and
// the second banner are there while the program waits for its first input, a FIFO
// read on the main thread whatever the thread setting.
TEST_P(terminal, ShowsEachLineWhileTheProgramWaitsOnAnInput) {
  test_support::scratch_folder folder;
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string fifo = folder.file("associazione1.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(folder.file("associazione2.txt"), "Two       5/5/2009\n");
  test_support::program_options options;
  options.output_path = ::ptsname(terminal);
  if (*GetParam() != '\0') {
    options.environment.push_back(std::string("ASSOCIATIONS_THREADS=") + GetParam());
  }
  test_support::running_program program(folder.path(), options);

  std::string shown;
  const std::string waiting = "comparazione e1, e1 0\n\n\nTest Esercizio 2\n";
  read_terminal(terminal, shown, waiting, std::chrono::seconds(20));
  EXPECT_TRUE(shown.ends_with(waiting)) << shown;

  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string line = "One       6/6/2009\n";
  ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(writer);
  const std::string last = "Test Esercizio 5\nOne        2009 6 6\nTwo        2009 5 5\n";
  read_terminal(terminal, shown, last, std::chrono::seconds(20));
  EXPECT_EQ(program.wait().status, 0);
  EXPECT_TRUE(shown.ends_with(last)) << shown;
  ::close(terminal);
}

}  // namespace
