#include "files/input_file.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "files/chunk_ring.hpp"
#include "io/text_stream.hpp"
#include "process/diagnostics.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::run_in_child;
using test_support::write_file;

// Reads `name` as the merge and the loader do, to its first line that is not whole.
void read_all(const char* name) {
  input_file input(name);
  association a{};
  while (input.read(a) == association_fields) {
  }
}

struct warning_case {
  std::string what;
  std::string file;
  std::string warnings;  // what standard error shows, with FILE for the file's name
};

// Failures name the case by its description rather than by its bytes.
void PrintTo(const warning_case& c, std::ostream* out) {
  *out << c.what;
}

class input_file_warnings : public testing::TestWithParam<warning_case> {};

std::string with_name(std::string text, const std::string& name) {
  for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) {
    text.replace(at, 4, name);
  }
  return text;
}

// Read each way a stage's batches can be read: the warnings come out the same.
TEST_P(input_file_warnings, WarnOnceForTheFirstLineOfEachKind) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path, GetParam().file);
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const auto run = run_in_child([&] {
      const test_support::thread_mode mode(way.use, way.turns);
      read_all(path.c_str());
    });
    EXPECT_EQ(run.status, 0) << way.name;
    EXPECT_EQ(run.output, "") << way.name;
    EXPECT_EQ(run.errors, with_name(GetParam().warnings, path)) << way.name;
  }

  const auto quiet = run_in_child([&] {
    show_warnings(false);
    read_all(path.c_str());
  });
  EXPECT_EQ(quiet.errors, "");
}

// A file of many batches' worth of lines after `head`, each dated 2/2/2009.
std::string with_many_lines_after(std::string head) {
  for (int i = 0; i < 20'000; ++i) {
    head += "Rossi     2/2/2009\n";
  }
  return head;
}

const std::string incomplete =
    ": not a whole line of a ten-character name and day/month/year; the rest of the file is "
    "left out\n";
const std::string disorder =
    ": dated earlier than the line before it: the file is not in date order\n";

INSTANTIATE_TEST_SUITE_P(
    Files, input_file_warnings,
    testing::Values(
        warning_case{"clean lines in date order, CRLF and blank lines included",
                     "A         1/2/2009\r\n\nB         1/2/2009\nC         01/+3/2009  \n\n", ""},
        warning_case{"only the first line out of order",
                     "A         5/3/2009\nB         5/3/2009\nC         4/3/2009\n"
                     "D         6/3/2009\nE         1/1/2009\n",
                     "associations: FILE:3" + disorder},
        warning_case{"a line out of order, then many more, some out of order too",
                     with_many_lines_after("A         5/3/2009\nB         4/3/2009\n"),
                     "associations: FILE:2" + disorder},
        warning_case{"a line that does not read whole, after blank lines",
                     "A         5/3/2009\n\n\nB         6 /3/2009\nC         7/3/2009\n",
                     "associations: FILE:4" + incomplete},
        warning_case{"a last line cut short", "A         5/3/2009\nB    ",
                     "associations: FILE:2" + incomplete},
        warning_case{"the first clamped number only",
                     "A         1/1/2009\nBig       1/99999999999/2009\n"
                     "Big       -99999999999/2/2010\n",
                     "associations: FILE:2: a number does not fit 32 bits and is read as "
                     "2147483647\n"},
        warning_case{"the negative clamp", "Big       1/1/-2147483649\n",
                     "associations: FILE:1: a number does not fit 32 bits and is read as "
                     "-2147483648\n"},
        warning_case{"a negative number with one digit too many", "Big       1/1/-21474836480\n",
                     "associations: FILE:1: a number does not fit 32 bits and is read as "
                     "-2147483648\n"},
        warning_case{"the extremes that fit are not clamped",
                     "A         -2147483648/1/1\nB         2147483647/1/1\n", ""},
        warning_case{"every kind, each once, in the order of the lines",
                     "A         1/1/2009\nB         1/1/2008\nC         1/1/2007\n"
                     "D         1/1/2147483648\nE         1/1/2147483648\nF         1/1/-\n",
                     "associations: FILE:2" + disorder +
                         "associations: FILE:4: a number does not fit 32 bits and is read as "
                         "2147483647\n" +
                         "associations: FILE:6" + incomplete}),
    test_support::named_by_what());

// `count` lines of twenty bytes, all dated 2/2/2009.
std::string same_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += "Rossi     02/2/2009\n";
  }
  return lines;
}

const std::string disordered = "Early     1/1/2009\n";

struct line_case {
  std::string what;
  std::string file;
  std::uint64_t line;  // of the warning; 0: none known
};

void PrintTo(const line_case& c, std::ostream* out) {
  *out << c.what;
}

class input_file_lines : public testing::TestWithParam<line_case> {};

// The line of a warning in a regular file, read again from its start in pieces:
// a line end at its very first byte, records far from the start, at a piece's
// boundary and across the boundary of the reader's blocks.
TEST_P(input_file_lines, NumbersTheLineOfTheRecordInARegularFile) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path, GetParam().file);
  const auto run = run_in_child([&] { read_all(path.c_str()); });
  EXPECT_EQ(run.errors, "associations: " + path + ":" + std::to_string(GetParam().line) + disorder);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, input_file_lines,
    testing::Values(line_case{"a line end first", "\nAAAAAAAAA1/2/2009\n" + disordered, 3},
                    line_case{"past the first pieces", same_lines(3000) + disordered, 3001},
                    // 25 + 818 * 20 = 16385: one byte into the second piece of 16 KiB.
                    line_case{"one byte into a piece",
                              "Rossi     01/2/2009     \n" + same_lines(818) + disordered, 820},
                    // 6553 * 20 = 131060: the record runs across the first block's end.
                    line_case{"across a block boundary", same_lines(6553) + disordered, 6554}),
    test_support::named_by_what());

// Runs `read_all` on `lines` given through a pipe as standard input, files read as
// `use` says (for thread_use::large_files, on a machine seen idle). A pipe is read
// on the thread that takes its lines whatever the mode: standard error says so
// where a thread started.
test_support::child_result read_through_pipe(const std::string& lines, thread_use use) {
  return run_in_child([&] {
    const test_support::load_seen idle(test_support::machine_load::idle);
    const test_support::thread_mode mode(use);
    int ends[2];
    if (::pipe(ends) != 0) {
      std::_Exit(99);
    }
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ends[0]);
      for (std::size_t done = 0; done < lines.size();) {
        const ssize_t size = ::write(ends[1], lines.data() + done, lines.size() - done);
        if (size <= 0) {
          std::_Exit(98);
        }
        done += static_cast<std::size_t>(size);
      }
      std::_Exit(0);
    }
    ::close(ends[1]);
    ::dup2(ends[0], STDIN_FILENO);
    read_all("/dev/stdin");
    ::waitpid(writer, nullptr, 0);
    if (mode.started() != 0) {
      std::fputs("a thread started for a pipe\n", stderr);
    }
  });
}

// The pipe's cases, in each thread mode.
class pipe_reading : public testing::TestWithParam<thread_use> {};

INSTANTIATE_TEST_SUITE_P(modes, pipe_reading,
                         testing::Values(thread_use::none, thread_use::large_files,
                                         thread_use::every_file),
                         [](const testing::TestParamInfo<thread_use>& info) {
                           return test_support::test_name(test_support::mode_name(info.param),
                                                          info.index);
                         });

// Through a pipe the line ends are counted block by block as they are read: a
// record that begins at a block's start has its line, and so has one that began in
// the block before, whatever it is warned about.
TEST_P(pipe_reading, NumbersLinesOfAPipeFromTheBlocksRead) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the C library's reader does not count the lines of a pipe";
  }
  // 32 + 6552 * 20 = 131072.
  const auto at_start = read_through_pipe(
      "Rossi     01/2/2009" + std::string(12, ' ') + "\n" + same_lines(6552) + disordered,
      GetParam());
  EXPECT_EQ(at_start.errors, "associations: /dev/stdin:6554" + disorder);
  const auto across = read_through_pipe(same_lines(6553) + disordered, GetParam());
  EXPECT_EQ(across.errors, "associations: /dev/stdin:6554" + disorder);
  // A record whose blanks fill the whole next block, then cut short.
  const auto blanks = read_through_pipe(
      same_lines(6553) + "Cut       1/" + std::string(text_block_size, ' ') + "x\n", GetParam());
  EXPECT_EQ(blanks.errors, "associations: /dev/stdin:6554" + incomplete);
  const auto clamped =
      read_through_pipe(same_lines(6553) + "Big       2/2/99999999999\n", GetParam());
  EXPECT_EQ(clamped.errors,
            "associations: /dev/stdin:6554: a number does not fit 32 bits and is read as "
            "2147483647\n");
}

// Through a pipe, the line ends of the blocks read before are counted as they go,
// since the file cannot be read again.
TEST_P(pipe_reading, CountsLinesOfAPipeAcrossBlocks) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the C library's reader does not count the lines of a pipe";
  }
  std::string lines;
  int count = 0;
  while (lines.size() < 3 * text_block_size) {
    lines += "A         1/1/2009\n";
    ++count;
  }
  lines += "B         1/1/2008\n";
  const auto run = read_through_pipe(lines, GetParam());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "associations: /dev/stdin:" + std::to_string(count + 1) + disorder);
}

// A merge input gives each line's text in write form and the lines in write form
// after it; those the merge does not take are the lines the next reads give.
TEST(input_file, GivesTheLinesOfARunNotTakenAsLinesOfTheirOwn) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "only the block reader takes lines as they are";
  }
  if (test_support::left_out("verbatim_copy") || test_support::left_out("in_block_read")) {
    GTEST_SKIP() << "built without the copy of lines in write form";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path,
             "A         5/3/2009\nB         05/3/2009\nC         5/3/2009\nD         5/3/2009\n"
             "E         5/3/2009\nF         6/3/2009\n");
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    input_file input(path.c_str(), true);
    association a{};
    std::string names;
    std::string texts;
    std::string copied;
    bool took_part = false;
    while (input.read(a) == association_fields) {
      names += a.name[0];
      texts += input.text();
      const write_form_run run = input.lines_in_write_form();
      if (!took_part && run.line_size > 0 && run.bytes.size() >= 2 * run.line_size) {
        took_part = true;
        copied = input.take_lines(run, 1);
      }
    }
    EXPECT_TRUE(took_part) << way.name;
    EXPECT_EQ(copied, "D         5/3/2009\n") << way.name;
    EXPECT_EQ(names, "ABCEF") << way.name;
    EXPECT_EQ(texts,
              "A         5/3/2009\nB         5/3/2009\nC         5/3/2009\nE         5/3/2009\n"
              "F         6/3/2009\n")
        << way.name;
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
}

// A run copied as it stands holds only lines in write form: a line of a new date
// whose text is not in write form, after a run of lines that were, is followed by
// no run, though the lines after it repeat its text.
TEST(input_file, CopiesNoRunAfterADateWhoseTextIsNotInWriteForm) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "only the block reader takes lines as they are";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path,
             "A         5/3/2009\nB         5/3/2009\nC         5/3/2009\n"
             "D         06/3/2009\nE         06/3/2009\nF         06/3/2009\n");
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    input_file input(path.c_str(), true);
    association a{};
    std::string written;
    std::size_t runs = 0;
    while (input.read(a) == association_fields) {
      written += input.text();
      const write_form_run run = input.lines_in_write_form();
      if (!run.bytes.empty()) {
        ++runs;
        written += input.take_lines(run, run.bytes.size() / run.line_size);
      }
    }
    const bool copies =
        !test_support::left_out("verbatim_copy") && !test_support::left_out("in_block_read");
    EXPECT_EQ(runs, copies ? 1u : 0u) << way.name << ": the run after A, and none after D";
    EXPECT_EQ(written,
              "A         5/3/2009\nB         5/3/2009\nC         5/3/2009\n"
              "D         6/3/2009\nE         6/3/2009\nF         6/3/2009\n")
        << way.name;
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
}

// Lines that differ from each other, over many batches, are taken in order and
// whole each way a stage's batches can be read: a batch handed over through a slot
// is read from the slot's own memory, never from what the stage fills next.
TEST(input_file, GivesEveryLineOfManyBatchesInOrderEachWay) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  std::string lines;
  for (int i = 0; i < 30'000; ++i) {
    std::string name = "N" + std::to_string(i);
    name.resize(10, ' ');
    lines += name + std::to_string(i % 28 + 1) + "/" + std::to_string(i / 28 % 12 + 1) + "/" +
             std::to_string(2000 + i / 336) + "\n";
  }
  write_file(path, lines);
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    input_file input(path.c_str(), true);
    association a{};
    std::string texts;
    std::string records;
    while (input.read(a) == association_fields) {
      texts += input.text();
      records += test_support::plain_line(a, line_form::file_line);
    }
    EXPECT_TRUE(texts == lines) << way.name << ": the texts differ";
    EXPECT_TRUE(records == lines) << way.name << ": the records differ";
    EXPECT_FALSE(input.failed()) << way.name;
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
}

// The threads of this process: the entries of /proc/self/task.
std::size_t tasks_running() {
  std::size_t count = 0;
  if (DIR* const tasks = ::opendir("/proc/self/task")) {
    while (const dirent* const entry = ::readdir(tasks)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(tasks);
  }
  return count;
}

// A batch the taker holds is not written while the stage's thread reads on: with
// the thread alone reading, the first line is taken, and the rest of the first
// batch only once the thread has filled every batch of the file and ended. The
// file is one chunk at most, so that its batches go through the stage's slots.
TEST(input_file, KeepsTheBatchItHoldsWhileTheThreadFillsTheRest) {
  if (test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "ThreadSanitizer runs a thread of its own, which the count of threads "
                    "would wait for";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  std::string lines;
  for (int i = 0; lines.size() + 20 <= chunk_ring::chunk_size; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "N%09d%d/%d/%d\n", i, i % 28 + 1, i / 28 % 12 + 1,
                  2000 + i / 336);
    lines += line;
  }
  write_file(path, lines);
  const std::size_t before = tasks_running();
  const test_support::thread_mode mode(thread_use::every_file, stage_turns::thread_only);
  input_file input(path.c_str());
  association a{};
  ASSERT_EQ(input.read(a), association_fields);
  ASSERT_TRUE(mode.ran_as_said()) << "the file had no thread";
  // The thread fills the four slots, the last batch in the fourth, and ends.
  while (tasks_running() > before) {
    ::sched_yield();
  }
  std::string records = test_support::plain_line(a, line_form::file_line);
  while (input.read(a) == association_fields) {
    records += test_support::plain_line(a, line_form::file_line);
  }
  EXPECT_TRUE(records == lines) << "the records differ";
  EXPECT_FALSE(input.failed());
}

// By default a file of 4 MiB or more is read on a thread of its own where a
// processor is idle, and only there; a smaller file never is.
TEST(input_file, ReadsALargeFileOnAThreadWhereAProcessorIsIdle) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    GTEST_SKIP() << "one processor online: the reader itself keeps it busy";
  }
  if (test_support::left_out("reading_threads")) {
    GTEST_SKIP() << "built without reading threads";
  }
  test_support::scratch_folder folder;
  const std::string large = folder.file("large.txt");
  const std::string small = folder.file("small.txt");
  // 209716 lines of 20 bytes: 4 MiB and 16 bytes; one line fewer, 4 bytes short.
  write_file(large, same_lines(209'716));
  write_file(small, same_lines(209'715));
  for (const auto& [path, load, thread] :
       {std::tuple{large, test_support::machine_load::idle, true},
        std::tuple{large, test_support::machine_load::busy, false},
        std::tuple{small, test_support::machine_load::idle, false}}) {
    const test_support::load_seen seen(load);
    const test_support::thread_mode mode(thread_use::large_files);
    read_all(path.c_str());
    EXPECT_EQ(mode.started() > 0, thread)
        << path << (load == test_support::machine_load::idle ? ", idle" : ", busy");
  }
}

// An early end stops a stage's thread that fills the slots on its own, which then
// waits for one to be given back (the file has many more batches than slots), and
// waits for it: it returns.
TEST(input_file, AnEarlyEndStopsTheThreadOfAFileBeingRead) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) {
    GTEST_SKIP() << "one processor online: no processor is ever idle for a thread";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("large.txt");
  write_file(path, same_lines(209'716));
  const test_support::load_seen idle(test_support::machine_load::idle);
  const test_support::thread_mode mode(thread_use::large_files, stage_turns::thread_only);
  input_file input(path.c_str());
  association a{};
  ASSERT_EQ(input.read(a), association_fields);
  ASSERT_GT(mode.started(), 0u) << "the file had no thread";
  end_program_threads();
}

// A file's stage gives back all it took once the file is closed: the batches it
// mapped for a thread (its own, where one ran) and the one batch it took from the
// heap for a file read on the thread that takes its lines.
TEST(input_file, GivesBackTheMemoryOfItsBatches) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' heaps and stacks are their own";
  }
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the build through the C library reads with its streams, whose buffers "
                    "the C library keeps (a thread's first read makes it a heap of its own)";
  }
  if (const char* const emulator = test_support::emulator()) {
    GTEST_SKIP() << emulator << " keeps the heap's pages mapped when the heap shrinks (brk)";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path, with_many_lines_after(""));
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    const std::size_t mapped = test_support::mapped_bytes();
    const std::size_t heap = test_support::heap_in_use();
    {
      input_file input(path.c_str());
      association a{};
      while (input.read(a) == association_fields) {
      }
    }
    EXPECT_EQ(test_support::mapped_bytes(), mapped) << way.name;
    // The heap's own records, and the C library's for the first threads a process
    // starts, may grow by a few hundred bytes each; a batch is 128 KiB here.
    EXPECT_LT(test_support::heap_in_use(), heap + 4096) << way.name;
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
}

// A last line cut short gives, as read_association() does, the number of fields
// it holds and those fields, with threads and without.
TEST(input_file, ACutLastLineGivesTheFieldsItHolds) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("input.txt");
  write_file(path, with_many_lines_after("") + "Cut       7/");
  for (const test_support::reading_way& way : test_support::compared_ways) {
    const test_support::thread_mode mode(way.use, way.turns);
    show_warnings(false);
    input_file input(path.c_str());
    association a{};
    int result = association_fields;
    int whole = 0;
    while ((result = input.read(a)) == association_fields) {
      ++whole;
    }
    EXPECT_EQ(whole, 20'000) << way.name;
    EXPECT_EQ(result, 2) << way.name;
    EXPECT_EQ(std::string(a.name), "Cut       ") << way.name;
    EXPECT_EQ(a.date.day, 7) << way.name;
    EXPECT_EQ(input.read(a), association_read_end) << way.name;
    EXPECT_FALSE(input.failed()) << way.name;
    EXPECT_TRUE(mode.ran_as_said()) << way.name;
  }
  show_warnings(true);
}

TEST(input_file, AFileThatCannotBeOpenedOrReadSaysWhy) {
  test_support::scratch_folder folder;
  const std::string missing = folder.file("missing.txt");
  const auto open = run_in_child([&] { input_file input(missing.c_str()); });
  EXPECT_EQ(open.status, -1);
  EXPECT_EQ(open.errors, "associations: " + missing + ": No such file or directory\n");

  // Another reason than a missing file is told as it is.
  const std::string under_file = folder.file("file.txt/input.txt");
  write_file(folder.file("file.txt"), "");
  const auto not_folder = run_in_child([&] { input_file input(under_file.c_str()); });
  EXPECT_EQ(not_folder.status, -1);
  EXPECT_EQ(not_folder.errors, "associations: " + under_file + ": Not a directory\n");

  const std::string directory = folder.path().string();
  const auto read = run_in_child([&] {
    input_file input(directory.c_str());
    input.check_readable();
  });
  EXPECT_EQ(read.status, -1);
  EXPECT_EQ(read.errors, "associations: " + directory + ": Is a directory\n");
}

}  // namespace
