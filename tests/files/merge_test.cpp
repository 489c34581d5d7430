#include "files/merge.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "files/load_range.hpp"
#include "io/text_stream.hpp"
#include "process/file_closing.hpp"
#include "test_support.hpp"

namespace {

using test_support::read_file;
using test_support::run_in_child;
using test_support::write_file;

class merge_test : public testing::Test {
 protected:
  std::string merged(const std::string& first, const std::string& second) {
    write_file(first_path, first);
    write_file(second_path, second);
    const auto run = run_in_child([&] {
      merge_association_files(first_path.c_str(), second_path.c_str(), output_path.c_str());
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    return read_file(output_path);
  }

  test_support::scratch_folder folder;
  const std::string first_path = folder.file("first.txt");
  const std::string second_path = folder.file("second.txt");
  const std::string output_path = folder.file("merge.txt");
};

TEST_F(merge_test, EmptyInputsGiveAnEmptyOutputReplacingAnOldOne) {
  write_file(output_path, "Old       1/1/2000\n");
  EXPECT_EQ(merged("", ""), "");
}

TEST_F(merge_test, OneEmptyInputCopiesTheOtherInWriteForm) {
  EXPECT_EQ(merged("Rossi     01/02/2009\nBianchi   +3/4/2009\n", ""),
            "Rossi     1/2/2009\nBianchi   3/4/2009\n");
  EXPECT_EQ(merged("", "Rossi     01/02/2009\n"), "Rossi     1/2/2009\n");
}

TEST_F(merge_test, InterleavesByDateWithTheSecondFirstOnEqualDates) {
  EXPECT_EQ(merged("One       1/3/2009\nOne       5/3/2009\n",
                   "Two       2/3/2009\nTwo       5/3/2009\n"),
            "One       1/3/2009\nTwo       2/3/2009\nTwo       5/3/2009\nOne       5/3/2009\n");
  EXPECT_EQ(merged("One       5/3/2009\n", "TwoA      5/3/2009\nTwoB      5/3/2009\n"),
            "TwoA      5/3/2009\nTwoB      5/3/2009\nOne       5/3/2009\n");
}

TEST_F(merge_test, AMalformedLineEndsItsFile) {
  EXPECT_EQ(merged("One       1/3/2009\nBad       2 /3/2009\nOne       3/3/2009\n",
                   "Two       1/1/2009\nTwo       9/9/2009\n"),
            "Two       1/1/2009\nOne       1/3/2009\nTwo       9/9/2009\n");
}

TEST_F(merge_test, InputsOutOfOrderAreInterleavedLineByLine) {
  EXPECT_EQ(merged("One       9/3/2009\nOne       1/3/2009\n", "Two       5/3/2009\n"),
            "Two       5/3/2009\nOne       9/3/2009\nOne       1/3/2009\n");
}

TEST_F(merge_test, LargeInputsMergeCompletely) {
  std::string first;
  std::string second;
  std::string expected;
  for (int day = 1; day <= 20000; ++day) {
    const std::string a = "First     " + std::to_string(day) + "/1/2009\n";
    const std::string b = "Second    " + std::to_string(day) + "/1/2009\n";
    first += a;
    second += b;
    expected += b + a;
  }
  EXPECT_EQ(merged(first, second), expected);
}

// Each file that cannot be opened ends the merge with -1; the output is opened
// last, so a missing input leaves it as it was.
TEST_F(merge_test, AFileThatCannotBeOpenedEndsWithMinusOne) {
  write_file(first_path, "One       1/3/2009\n");
  write_file(second_path, "Two       1/3/2009\n");
  write_file(output_path, "Old\n");
  const std::string missing = folder.file("missing.txt");
  const std::string unwritable = folder.file("no-such-folder/merge.txt");
  for (const auto& names :
       {std::array{missing, second_path, output_path}, std::array{first_path, missing, output_path},
        std::array{first_path, second_path, unwritable}}) {
    const auto run = run_in_child(
        [&] { merge_association_files(names[0].c_str(), names[1].c_str(), names[2].c_str()); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "");
    const std::string& failing = names[0] == missing || names[1] == missing ? missing : unwritable;
    EXPECT_EQ(run.errors, "associations: " + failing + ": No such file or directory\n");
    EXPECT_EQ(read_file(output_path), "Old\n");
  }
}

// An output that is one of the inputs, through a link of either kind, would be
// read while it is written: the merge ends before writing anything.
TEST_F(merge_test, AnOutputThatIsAnInputEndsWithMinusOneBeforeWriting) {
  const std::string inputs[] = {first_path, second_path};
  for (const std::string& input : inputs) {
    for (const bool hard : {false, true}) {
      write_file(first_path, "One       1/3/2009\n");
      write_file(second_path, "Two       1/3/2009\n");
      std::filesystem::remove(output_path);
      hard ? std::filesystem::create_hard_link(input, output_path)
           : std::filesystem::create_symlink(input, output_path);
      const auto run = run_in_child([&] {
        merge_association_files(first_path.c_str(), second_path.c_str(), output_path.c_str());
      });
      EXPECT_EQ(run.status, -1);
      EXPECT_EQ(run.errors,
                "associations: " + output_path + ": is the same file as " + input + "\n");
      EXPECT_EQ(read_file(first_path), "One       1/3/2009\n");
      EXPECT_EQ(read_file(second_path), "Two       1/3/2009\n");
      EXPECT_EQ(std::filesystem::is_symlink(output_path), !hard);
    }
  }
}

TEST_F(merge_test, AFailedWriteEndsWithMinusOne) {
  write_file(first_path, "One       1/3/2009\n");
  write_file(second_path, "");
  std::filesystem::create_symlink(test_support::device_like(folder, "/dev/full"), output_path);
  const auto run = run_in_child([&] {
    merge_association_files(first_path.c_str(), second_path.c_str(), output_path.c_str());
  });
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: " + output_path + ": No space left on device\n");
}

// Both inputs are read from before the output is touched, so an input that cannot
// be read leaves the old output as it was.
TEST_F(merge_test, AnInputThatCannotBeReadEndsWithMinusOneLeavingTheOutput) {
  write_file(first_path, "One       1/3/2009\n");
  write_file(output_path, "Old\n");
  const std::string directory = folder.path().string();
  for (const auto& names : {std::array{directory, first_path}, std::array{first_path, directory}}) {
    const auto run = run_in_child(
        [&] { merge_association_files(names[0].c_str(), names[1].c_str(), output_path.c_str()); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.errors, "associations: " + directory + ": Is a directory\n");
    EXPECT_EQ(read_file(output_path), "Old\n");
    EXPECT_EQ(test_support::folder_names(folder.path()),
              (std::vector<std::string>{"first.txt", "merge.txt"}));
  }
}

// An output written through (here one with another hard link) is emptied when it
// is opened, so it must not be opened before both inputs are known to be readable.
TEST_F(merge_test, AnUnreadableInputLeavesAnOutputWrittenThroughAsItWas) {
  write_file(output_path, "Old\n");
  std::filesystem::create_hard_link(output_path, folder.file("other.txt"));
  write_file(first_path, "One       1/3/2009\n");
  const std::string directory = folder.path().string();
  for (const auto& names : {std::array{directory, first_path}, std::array{first_path, directory}}) {
    const auto run = run_in_child(
        [&] { merge_association_files(names[0].c_str(), names[1].c_str(), output_path.c_str()); });
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(read_file(output_path), "Old\n");
  }
}

// When the new contents cannot take the old file's place (here its folder is
// removed once the merge has opened its output, while it waits on the rest of its
// first input, a FIFO), the merge says why and ends with -1.
TEST_F(merge_test, AMergeThatCannotBePutInPlaceEndsWithMinusOne) {
  const std::string inner = folder.file("inner");
  std::filesystem::create_directory(inner);
  const std::string output = inner + "/merge.txt";
  const std::string fifo = folder.file("fifo.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(second_path, "Two       1/3/2009\n");
  // Four blocks of lines, given a quarter of a block at a time.
  const std::string line = "One       1/3/2009\n";
  const std::size_t chunk = text_block_size / 4;
  std::string lines;
  while (lines.size() < 16 * chunk) {
    lines += line;
  }
  // What the feeder saw before it gave the rest.
  const std::string seen = folder.file("seen");
  const auto run = run_in_child([&] {
    const pid_t merger = ::getpid();
    if (::fork() == 0) {
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      // The output's new contents are open when the merger holds a file inside
      // the folder (its descriptor of the folder is the folder itself).
      const std::string open_files = "/proc/" + std::to_string(merger) + "/fd";
      const auto output_open = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(open_files)) {
          std::error_code error;
          if (std::filesystem::read_symlink(entry, error).string().starts_with(inner + "/")) {
            return true;
          }
        }
        return false;
      };
      // Chunk by chunk, as the merger reads them, until it has read past its first
      // blocks and opened its output. The last chunk is held back, so that the
      // merge cannot reach its commit before the folder is removed.
      std::size_t fed = 0;
      bool open = false;
      while (!open && fed + chunk < lines.size()) {
        if (::write(writer, lines.data() + fed, chunk) != static_cast<ssize_t>(chunk)) {
          std::_Exit(1);
        }
        fed += chunk;
        open = output_open();
      }
      // The merger has all but the last chunk: it opens its output soon, or the
      // test fails.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!open && std::chrono::steady_clock::now() < deadline) {
        open = output_open();
      }
      const bool removed = open && ::rmdir(inner.c_str()) == 0;
      write_file(seen, !open ? "not open" : removed ? "open, then removed" : "open, not removed");
      const std::size_t rest = lines.size() - fed;
      if (::write(writer, lines.data() + fed, rest) != static_cast<ssize_t>(rest)) {
        std::_Exit(1);
      }
      std::_Exit(0);
    }
    merge_association_files(fifo.c_str(), second_path.c_str(), output.c_str());
  });
  EXPECT_EQ(read_file(seen), "open, then removed");
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.errors, "associations: " + output + ": No such file or directory\n");
}

// The merge and the loader close every file they open: run many times in this
// process, they leave as many descriptors open as there were before.
TEST_F(merge_test, LeavesNoFileOpen) {
  write_file(first_path, "One       1/3/2009\nOne       5/3/2009\n");
  write_file(second_path, "Two       2/3/2009\n");
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_files();
  for (int run = 0; run < 10; ++run) {
    merge_association_files(first_path.c_str(), second_path.c_str(), output_path.c_str());
    load_associations_between(output_path.c_str(), {1, 2, 2009}, {1, 12, 2009});
  }
  // The old merge.txt is closed by the helper thread.
  finish_file_closing();
  EXPECT_EQ(open_files(), before);
  EXPECT_EQ(read_file(output_path), "One       1/3/2009\nTwo       2/3/2009\nOne       5/3/2009\n");
}

}  // namespace
