// Files read in chunks parsed on several threads give the lines, warnings and
// failures one reader gives, whatever lies at the chunks' edges: the lines of a
// chunk are used where they begin where those before ended, and the rest of the
// file is read a line after another where they do not.
#include "files/chunk_ring.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "io/text_stream.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::run_in_child;
using test_support::write_file;

constexpr std::size_t chunk = chunk_ring::chunk_size;

// `count` lines of ten name characters and a date, from `day` on, a day each.
std::string dated_lines(int count, int day = 1) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "N%-9d%d/1/2009\n", i, day + i);
    lines += line;
  }
  return lines;
}

// `file` and dated lines after it, from `day` on, up to at least `size` bytes.
std::string lines_to(std::string file, std::size_t size, int day = 1) {
  while (file.size() < size) {
    file += dated_lines(1, day++);
  }
  return file;
}

struct chunk_case {
  std::string what;
  std::string file;
  // Whether the taker reads on a line after another at some point.
  bool reads_on;
};

void PrintTo(const chunk_case& c, std::ostream* out) {
  *out << c.what;
}

class chunk_ring_reading : public testing::TestWithParam<chunk_case> {};

TEST_P(chunk_ring_reading, GivesWhatOneReaderGives) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the build through the C library reads lines from the file itself, not in "
                    "chunks";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("merge.txt");
  write_file(path, GetParam().file);
  ASSERT_GT(GetParam().file.size(), 2 * chunk) << "the case must span chunks";
  for (const bool for_merge : {false, true}) {
    SCOPED_TRACE(for_merge ? "as the merge reads" : "as the loader reads");
    const auto one = run_in_child([&] {
      const test_support::thread_mode mode(thread_use::none);
      std::fputs(test_support::read_whole_file(path, for_merge, true).c_str(), stdout);
      // The reference reads no chunk, and the counts say so.
      const chunk_reading_counts counts = chunk_readings();
      if (counts.chunks_used != 0 || counts.read_on != 0) {
        std::fputs("chunks counted on one thread\n", stdout);
      }
    });
    ASSERT_EQ(one.status, 0);
    for (const test_support::reading_way& way : test_support::threaded_ways) {
      const auto chunked = run_in_child([&] {
        const test_support::thread_mode mode(way.use, way.turns);
        std::fputs(test_support::read_whole_file(path, for_merge, true).c_str(), stdout);
        const chunk_reading_counts counts = chunk_readings();
        // What the case is about: the chunks were used, and read on from where it says
        // (in a build with the ring's helpers, without which no chunk is used).
        const bool chunks = !test_support::left_out("chunk_helpers");
        if (chunks && counts.chunks_used == 0 && !GetParam().reads_on) {
          std::fputs("no chunk used\n", stdout);
        }
        if (chunks && (counts.read_on > 0) != GetParam().reads_on) {
          std::fputs(GetParam().reads_on ? "never read on\n" : "read on\n", stdout);
        }
        if (!mode.ran_as_said()) {
          std::fputs("no thread started\n", stdout);
        }
      });
      EXPECT_EQ(chunked.status, 0)
          << way.name << ": "
          << chunked.errors.substr(chunked.errors.size() -
                                   std::min<std::size_t>(chunked.errors.size(), 2000));
      EXPECT_TRUE(chunked.output == one.output)
          << way.name << ": the lines differ; what they end with:\n"
          << chunked.output.substr(chunked.output.size() -
                                   std::min<std::size_t>(chunked.output.size(), 200));
      EXPECT_TRUE(chunked.errors == one.errors) << way.name << ": the warnings differ";
    }
  }
}

// `file` and a line after it that ends at `offset`: white space after its date
// fills it out. REQUIRES: room for the line.
std::string up_to(std::string file, std::size_t offset, const std::string& date = "1/1/2009") {
  const std::string line = "Pad       " + date;
  file += line + std::string(offset - file.size() - line.size() - 1, ' ') + "\n";
  return file;
}

// Lines with CRLF ends, and blank lines of white space among them.
std::string crlf_and_blank_lines(std::size_t size) {
  std::string file;
  for (int i = 0; file.size() < size; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "N%-9d%d/1/2009\r\n%s", i, 1 + i / 10,
                  i % 5 == 0 ? "\n  \t\n" : "");
    file += line;
  }
  return file;
}

// Sixteen-byte lines: one begins at each chunk's first byte.
std::string sixteen_byte_lines(std::size_t size) {
  std::string file;
  for (int i = 0; file.size() < size; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "N%09d1/1/1\n", i);
    file += line;
  }
  return file;
}

// Lines whose names hold a line end, the first of them a byte before the second
// chunk: its first line end lies in a name, where no line begins after it.
std::string names_with_line_ends(std::size_t size) {
  std::string file = up_to(dated_lines(100), chunk - 1);
  for (int i = 0; file.size() < size; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "ab\n%07d%d/1/2009\n", i % 10'000'000, 1 + i / 100);
    file += line;
  }
  return file;
}

// Records of twenty bytes one after another on a single line: no record ends
// where the second chunk does.
std::string one_long_line(std::size_t size) {
  static_assert(2 * chunk % 20 != 0);
  std::string file;
  for (int i = 0; file.size() < size; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "N%-9d%d/1/2009 ", i % 1'000'000'000, 10 + i / 100'000);
    file += line;
  }
  return file + "\n";
}

// Records of fifteen bytes, the shortest there are, one after another with no
// blank between them, on a single line over more than two chunks: the first
// chunk's parse reads as many lines as a parse can, each of whose text in write
// form is a byte longer than the record.
std::string fifteen_byte_records(std::size_t size) {
  std::string file;
  for (int i = 0; file.size() < size; ++i) {
    char record[32];
    std::snprintf(record, sizeof record, "N%09d1/1/1", i);
    file += record;
  }
  return file + "\n";
}

// A line between chunk-sized lines out of order, clamped or cut, at the start of
// the chunk after the first and the next: each kind's first is the file's.
std::string with_line_at_chunks(const std::string& odd_line, const std::string& later_odd_line) {
  // The lines that fill out the chunks are dated in order, so that the odd lines
  // are the first of their kinds.
  std::string file =
      up_to(lines_to(dated_lines(10, 100'000), chunk - 100, 100'010), chunk, "199999/1/2009");
  file += odd_line;
  file = up_to(lines_to(file, 3 * chunk - 100, 200'000), 3 * chunk, "299999/1/2009");
  file += later_odd_line;
  return lines_to(file, 4 * chunk + 100, 300'000);
}

// A chunk of one line, the second chunk: a record whose blanks run on into the
// third, dated 1/`month_year`, between lines dated 99999/1/2009 and 100000/1/2009.
std::string one_line_chunk(const std::string& month_year) {
  const std::string file = up_to(lines_to("", chunk - 100), chunk, "99999/1/2009");
  return lines_to(
      file + "Gap       1/" + std::string(chunk, ' ') + month_year + "\nAfter     100000/1/2009\n",
      4 * chunk, 100'001);
}

INSTANTIATE_TEST_SUITE_P(
    Files, chunk_ring_reading,
    testing::Values(
        chunk_case{"lines of sixteen bytes, one beginning at each chunk's start",
                   sixteen_byte_lines(4 * chunk + 16 * 7), false},
        chunk_case{"a file that ends at a chunk's end", sixteen_byte_lines(3 * chunk), false},
        // The ring fills, and each chunk given back must wake a thread to read the next.
        chunk_case{"lines of sixteen bytes over more chunks than the ring holds",
                   sixteen_byte_lines(12 * chunk + 16 * 3), false},
        chunk_case{"lines that cross the chunks' edges, blank lines and CRLF among them",
                   crlf_and_blank_lines(5 * chunk), false},
        chunk_case{"names that hold line ends, read on over more chunks than the ring holds",
                   names_with_line_ends(10 * chunk), true},
        chunk_case{"records on one long line", one_long_line(3 * chunk), true},
        chunk_case{"the most records a parse can hold, fifteen bytes each with no blank",
                   fifteen_byte_records(2 * chunk + 15 * 4), true},
        chunk_case{"white space over a whole chunk inside a record",
                   lines_to(lines_to("", chunk / 2) + "Gap       1/" +
                                std::string(2 * chunk + 1000, '\n') + "2/2009\n",
                            5 * chunk, 50'000),
                   true},
        chunk_case{
            "white space of every kind before the first line of a chunk",
            with_line_at_chunks(" \t\r\v\f\nAfter     1/1/2100\n", "\r\n\t\nAfter     2/1/2100\n"),
            false},
        chunk_case{"the first line of a chunk out of order, and a later one",
                   with_line_at_chunks("Early     1/1/1999\n", "Early     1/1/1998\n"), false},
        chunk_case{
            "numbers clamped in a later chunk and in the one after",
            with_line_at_chunks("", "Big       1/1/99999999999\nBig       1/1/-99999999999\n"),
            false},
        chunk_case{
            "numbers clamped in two chunks, the first of them told",
            with_line_at_chunks("Big       1/1/99999999999\n", "Big       1/1/-99999999999\n"),
            false},
        chunk_case{"a chunk of one line, which the line after it is dated earlier than",
                   one_line_chunk("2/2009"), false},
        chunk_case{"a chunk of one line dated earlier than the line before it",
                   one_line_chunk("1/2008"), false},
        chunk_case{"a line that does not read whole, then whole lines",
                   with_line_at_chunks("Cut       1/x/2009\n", ""), false},
        chunk_case{"a last line cut short", lines_to("", 3 * chunk) + "Short     1/1", false},
        chunk_case{"every kind in one chunk, in the order of its lines",
                   with_line_at_chunks("Early     1/1/1999\nBig       1/1/99999999999\n",
                                       "Early     1/1/1998\nCut       1/\n"),
                   false},
        chunk_case{"every kind in the chunk where reading ends, one line after another",
                   with_line_at_chunks("",
                                       "Late      1/1/2100\nEarly     1/1/1998\n"
                                       "Big       1/1/99999999999\nCut       1/\n"),
                   false}),
    test_support::named_by_what());

// By default a ring starts as many helpers as the processors the process may use
// allow (its affinity mask), where one is idle: none on four, one on five and six,
// two on seven; none where the load file shows every processor busy, and it says
// so.
TEST(chunk_ring, StartsTheHelpersTheProcessorsItMayUseAllow) {
  if (test_support::left_out("chunk_helpers")) {
    GTEST_SKIP() << "built without the ring's helpers";
  }
  const std::string lines = sixteen_byte_lines(2 * chunk);
  using test_support::machine_load;
  for (const auto& [processors, load, helpers] :
       {std::tuple{4, machine_load::idle, 0u}, std::tuple{5, machine_load::idle, 1u},
        std::tuple{6, machine_load::idle, 1u}, std::tuple{7, machine_load::idle, 2u},
        std::tuple{7, machine_load::busy, 0u}}) {
    const test_support::processors_pinned pinned(processors);
    if (!pinned.pinned()) {
      GTEST_SKIP() << "the process may run on " << pinned.before() << " processors, fewer than "
                   << processors;
    }
    const test_support::load_seen seen(load);
    const test_support::thread_mode mode(thread_use::large_files);
    std::FILE* const file = test_support::file_holding(lines);
    ASSERT_NE(file, nullptr);
    {
      text_input input(file);
      chunk_ring ring(input, file, static_cast<std::int64_t>(lines.size()), chunk_ring::turns{},
                      false);
      ASSERT_TRUE(ring.mapped());
      EXPECT_EQ(ring.start_helpers(), helpers) << "on " << processors << " processors";
    }
    std::fclose(file);
    EXPECT_EQ(mode.started(), helpers) << "on " << processors << " processors";
  }
}

// The threads of this process, by their task numbers.
std::set<pid_t> own_tasks() {
  std::set<pid_t> tasks;
  DIR* const folder = ::opendir("/proc/self/task");
  if (folder == nullptr) {
    return tasks;
  }
  while (const dirent* const entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') {
      tasks.insert(static_cast<pid_t>(std::atol(entry->d_name)));
    }
  }
  ::closedir(folder);
  return tasks;
}

// Whether each of `tasks` sleeps, from the state in its /proc stat ("S"). A ring's
// threads that all sleep at once are done: only a move of one of them, or of the
// taker, could wake one.
bool all_asleep(const std::set<pid_t>& tasks) {
  for (const pid_t task : tasks) {
    const std::string stat =
        test_support::read_file("/proc/self/task/" + std::to_string(task) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'S') {
      return false;
    }
  }
  return true;
}

// The helpers read ahead into the places given back and no further: with the
// first chunk given back and the taker still at the second, once they have done
// all they can, every chunk not given back is the chunk it was, and no parse they
// began waits for a chunk that only a later place given back could hold (the taker,
// which stops the parses there, would wait for it for ever).
TEST(chunk_ring, HelpersReadAndParseOnlyWhatThePlacesGivenBackAllow) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "the build through the C library reads lines from the file itself";
  }
  const std::string lines = sixteen_byte_lines(12 * chunk);
  const test_support::thread_mode mode(thread_use::every_file);
  std::FILE* const file = test_support::file_holding(lines);
  ASSERT_NE(file, nullptr);
  {
    text_input input(file);
    // The taker parses nothing itself: it waits for the helpers' parses.
    chunk_ring ring(input, file, static_cast<std::int64_t>(lines.size()),
                    chunk_ring::turns{true, false}, false);
    ASSERT_TRUE(ring.mapped());
    const std::set<pid_t> before = own_tasks();
    ASSERT_EQ(ring.start_helpers(), chunk_ring::most_helpers);
    std::set<pid_t> helpers;
    for (const pid_t task : own_tasks()) {
      if (before.count(task) == 0) {
        helpers.insert(task);
      }
    }
    // ThreadSanitizer starts a thread of its own with the first thread it sees.
    ASSERT_GE(helpers.size(), chunk_ring::most_helpers);
    EXPECT_EQ(ring.lines_of(0).from, 0u);
    ring.give_back(0);
    // The fifth chunk after the first is parsed only once the one after it is read
    // into the first chunk's place (its last line ends there): the ring is full.
    constexpr std::uint64_t last_kept = 5;
    EXPECT_EQ(ring.lines_of(last_kept).from, last_kept * chunk);
    while (!all_asleep(helpers)) {
      ::sched_yield();
    }
    for (std::uint64_t n = 1; n <= last_kept; ++n) {
      EXPECT_EQ(ring.chunk_offset(n), n * chunk) << "chunk " << n;
      EXPECT_EQ(ring.lines_of(n).from, n * chunk) << "chunk " << n;
    }
    // Waits for every parse begun to end.
    ring.parse_no_more();
  }
  std::fclose(file);
}

}  // namespace
