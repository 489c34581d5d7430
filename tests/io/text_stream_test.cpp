#include "io/text_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

// The heap's own records of a block, and what aligning it may leave in use beside
// it: far less than any block of a stream.
constexpr std::size_t heap_slack = 1024;

// A stream takes its block from the heap when it is made and gives it back when it
// goes: for reading a file whose size is not known (a pipe), a whole block; for
// writing, the first block of an output of unknown size.
TEST(text_streams, GiveBackTheirBlocks) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' heaps keep no account mallinfo2() can read";
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* const file = ::fdopen(ends[0], "r");
  const std::size_t before = test_support::heap_in_use();
  {
    text_input input(file);
    EXPECT_GE(test_support::heap_in_use() - before, text_block_size + text_input_padding);
    // Before the first read too, the (empty) buffered bytes are followed by a NUL.
    EXPECT_EQ(input.buffered().size(), 0u);
    EXPECT_EQ(input.buffered().data()[0], '\0');
  }
  EXPECT_LT(test_support::heap_in_use(), before + heap_slack);
  {
    text_output output(file);
    EXPECT_GE(test_support::heap_in_use() - before, first_output_block_size);
    EXPECT_LT(test_support::heap_in_use() - before, text_block_size);
  }
  EXPECT_LT(test_support::heap_in_use(), before + heap_slack);
  std::fclose(file);
  ::close(ends[1]);
}

// A small regular file is read in a block no larger than the pages that hold it,
// which one read fills short; an output of a known small size is gathered in a block
// no larger than it needs. What they read and write is the same as with whole blocks.
TEST(text_streams, TakeNoLargerBlocksThanSmallFilesNeed) {
  if (test_support::under_address_sanitizer || test_support::under_thread_sanitizer) {
    GTEST_SKIP() << "the sanitizers' heaps keep no account mallinfo2() can read";
  }
  test_support::scratch_folder folder;
  const std::string path = folder.file("small.txt");
  test_support::write_file(path, std::string(100, 'x') + "\n");
  std::FILE* const small = std::fopen(path.c_str(), "r");
  const std::size_t before = test_support::heap_in_use();
  {
    text_input input(small);
    EXPECT_LE(test_support::heap_in_use() - before,
              page_size() + 1 + text_input_padding + heap_slack);
    EXPECT_EQ(input.regular_size(), 101);
    std::string read;
    for (int c = input.peek(); c != EOF; c = input.peek()) {
      read.push_back(static_cast<char>(c));
      input.advance();
    }
    EXPECT_EQ(read, std::string(100, 'x') + "\n");
    EXPECT_EQ(input.buffered().data()[0], '\0');
  }
  std::fclose(small);
  EXPECT_LT(test_support::heap_in_use(), before + heap_slack);

  // The output's block counted from here: what the reading above left in the
  // allocator's caches differs with the C++ library (libc++'s strings grow
  // otherwise).
  std::FILE* const out = std::fopen(folder.file("out.txt").c_str(), "w");
  const std::size_t before_output = test_support::heap_in_use();
  {
    text_output output(out, false, 300);
    EXPECT_LE(test_support::heap_in_use() - before_output, page_size() + heap_slack);
    // More than the block holds: it is handed over as often as it fills.
    for (int i = 0; i < 1000; ++i) {
      output.write("0123456789");
    }
    EXPECT_TRUE(output.flush());
  }
  std::fclose(out);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    expected += "0123456789";
  }
  EXPECT_EQ(test_support::read_file(folder.file("out.txt")), expected);
}

// The two ways text reaches an output: write(), and reserve() and commit(), the line
// writer's, which hands the block over before the block is quite full.
enum class writing_way { write, reserve };

void put(text_output& output, const std::string& line, writing_way way) {
  switch (way) {
    case writing_way::write:
      output.write(line);
      return;
    case writing_way::reserve: {
      char* const room = output.reserve(64);
      std::memcpy(room, line.data(), line.size());
      output.commit(room + line.size());
      return;
    }
  }
}

class growing_output : public testing::TestWithParam<writing_way> {};

INSTANTIATE_TEST_SUITE_P(each_way, growing_output,
                         testing::Values(writing_way::write, writing_way::reserve));

// An output of unknown size that has more to write than its first block holds takes
// a whole block in its place and widens the pipe it writes to, and writes every
// byte in order all the same, whichever way its text comes.
TEST_P(growing_output, GrowsAndWidensItsPipeOnlyOnceItHasMoreThanAFirstBlock) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 65536), 0);
  std::FILE* const file = ::fdopen(ends[1], "w");
  std::string written;
  std::string read;
  std::thread reader([&] {
    char block[4096];
    for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) {
      read.append(block, static_cast<std::size_t>(got));
    }
  });
  {
    text_output output(file);
    for (int i = 0;; ++i) {
      const std::string line = std::to_string(i) + "\n";
      // Short of what would fill the block: the line and a byte, or a reservation.
      const std::size_t needed = GetParam() == writing_way::reserve ? 64 : line.size() + 1;
      if (written.size() + needed > first_output_block_size) {
        break;
      }
      put(output, line, GetParam());
      written += line;
    }
    EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 65536) << "widened before the first block filled";
    for (int i = 0; written.size() < 4 * text_block_size; ++i) {
      const std::string line = std::to_string(i) + "\n";
      put(output, line, GetParam());
      written += line;
    }
    EXPECT_GE(::fcntl(ends[1], F_GETPIPE_SZ), 65536);
    int probe[2];
    ASSERT_EQ(::pipe(probe), 0);
    if (::fcntl(probe[1], F_SETPIPE_SZ, 1 << 20) >= 0) {
      EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
    }
    ::close(probe[0]);
    ::close(probe[1]);
    EXPECT_TRUE(output.flush());
  }
  std::fclose(file);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(read, written);
}

// However few bytes are buffered, a flush hands them all to the file.
TEST(text_output, FlushesEvenOneByte) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("out.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  text_output output(file);
  for (const char* text : {"a", "bc", "d"}) {
    output.write(text);
    EXPECT_TRUE(output.flush());
  }
  EXPECT_EQ(test_support::read_file(path), "abcd");
  std::fclose(file);
}

TEST(text_output, ReportsAFailedWriteAndWritesNothingAfterIt) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  text_output output(full);
  output.write("a line\n");
  EXPECT_FALSE(output.failed());  // still buffered
  EXPECT_FALSE(output.flush());
  EXPECT_TRUE(output.failed());
  EXPECT_EQ(output.error(), ENOSPC);
  output.write(std::string(3 * text_block_size, 'x'));
  EXPECT_FALSE(output.flush());
  std::fclose(full);
}

TEST(text_output, WritesTextLongerThanABlockWhole) {
  test_support::scratch_folder folder;
  const std::string path = folder.file("out.txt");
  const std::string text =
      std::string(text_block_size - 3, 'a') + std::string(text_block_size, 'b');
  std::FILE* file = std::fopen(path.c_str(), "w");
  {
    text_output output(file);
    output.write("x");
    output.write(text);
    char* const room = output.reserve(3);
    std::memcpy(room, "end", 3);
    output.commit(room + 3);
    EXPECT_TRUE(output.flush());
  }
  std::fclose(file);
  EXPECT_EQ(test_support::read_file(path), "x" + text + "end");
}

// What has reached the read end of a pipe so far.
std::string available(int read_end) {
  std::string bytes;
  char block[256];
  for (ssize_t size; (size = ::read(read_end, block, sizeof block)) > 0;) {
    bytes.append(block, static_cast<std::size_t>(size));
  }
  return bytes;
}

// A line-buffered output hands each line to the file as soon as its line end is
// written, whichever way it was written; a block-buffered one waits.
TEST(text_output, HandsEachLineOnAtOnceWhenLineBuffered) {
  for (const bool line_buffered : {true, false}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::FILE* const pipe = ::fdopen(ends[1], "w");
    {
      text_output output(pipe, line_buffered);
      output.write("no line end");
      EXPECT_EQ(available(ends[0]), "");
      output.write(" yet\nand more");
      EXPECT_EQ(available(ends[0]), line_buffered ? "no line end yet\nand more" : "");
      char* room = output.reserve(1);
      *room = '?';
      output.commit(room + 1);
      EXPECT_EQ(available(ends[0]), "");
      room = output.reserve(2);
      std::memcpy(room, "!\n", 2);
      output.commit(room + 2);
      EXPECT_EQ(available(ends[0]), line_buffered ? "?!\n" : "");
    }
    EXPECT_EQ(available(ends[0]), line_buffered ? "" : "no line end yet\nand more?!\n");
    std::fclose(pipe);
    ::close(ends[0]);
  }
}

TEST(text_input, ReportsAReadErrorApartFromTheEnd) {
  test_support::scratch_folder folder;
  std::FILE* directory = std::fopen(folder.path().c_str(), "r");
  ASSERT_NE(directory, nullptr);
  text_input input(directory);
  EXPECT_EQ(input.peek(), EOF);
  EXPECT_TRUE(input.failed());
  EXPECT_EQ(input.error(), EISDIR);
  std::fclose(directory);

  std::FILE* empty = test_support::file_holding("");
  text_input at_end(empty);
  EXPECT_EQ(at_end.peek(), EOF);
  EXPECT_FALSE(at_end.failed());
  std::fclose(empty);
}

// The offset counts every byte handed out, across blocks.
TEST(text_input, CountsTheBytesHandedOut) {
  std::FILE* file = test_support::file_holding(std::string(2 * text_block_size + 5, 'x'));
  text_input input(file);
  EXPECT_EQ(input.offset(), 0u);
  input.peek();
  input.skip(input.buffered().size() - 1);
  input.advance();
  EXPECT_EQ(input.offset(), text_block_size);
  EXPECT_EQ(input.peek(), 'x');
  input.skip(input.buffered().size());
  input.peek();
  input.skip(3);
  EXPECT_EQ(input.offset(), 2 * text_block_size + 3);
  EXPECT_EQ(input.buffered(), "xx");
  EXPECT_EQ(input.buffered().data()[2], '\0');
  std::fclose(file);
}

// The reading end of a pipe that is given `bytes` and then closed.
std::FILE* pipe_holding(std::string bytes, std::thread& writer) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  writer = std::thread([bytes = std::move(bytes), end = ends[1]] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t size = ::write(end, bytes.data() + done, bytes.size() - done);
      if (size <= 0) {
        break;
      }
      done += static_cast<std::size_t>(size);
    }
    ::close(end);
  });
  return ::fdopen(ends[0], "r");
}

// Line numbers are counted where the bytes can still be seen: anywhere in a file
// read again from its start, only in the block at hand of a pipe; 0 elsewhere.
TEST(text_input, NumbersLinesOnlyWhereItCanCountThem) {
  const std::string lines = "one\ntwo\nthree\n";
  std::FILE* file = test_support::file_holding(lines);
  EXPECT_EQ(line_number_in_file(file, 0), 1u);
  EXPECT_EQ(line_number_in_file(file, 4), 2u);
  EXPECT_EQ(line_number_in_file(file, lines.size()), 4u);
  EXPECT_EQ(line_number_in_file(file, lines.size() + 1), 0u) << "past the file's end";
  std::fclose(file);

  std::thread writer;
  std::FILE* pipe = pipe_holding(lines + std::string(2 * text_block_size, 'x'), writer);
  EXPECT_EQ(line_number_in_file(pipe, 4), 0u);
  text_input input(pipe);
  input.peek();
  EXPECT_EQ(input.line_number(4), 2u);
  input.skip(input.buffered().size());
  input.peek();
  EXPECT_EQ(input.line_number(4), 0u) << "a block already given back";
  EXPECT_EQ(input.line_number(input.offset()), 4u);
  EXPECT_EQ(input.line_number(input.offset() + input.buffered().size()), 4u) << "the block's end";
  EXPECT_EQ(input.line_number(input.offset() + input.buffered().size() + 1), 0u)
      << "past the block";
  writer.join();
  std::fclose(pipe);
}

// Of a pipe, the line of a kept offset stays known once its block is given back:
// for a record that runs on into the blocks after, the first line's too.
TEST(text_input, KeepsTheLineOfAKeptOffsetPastItsBlock) {
  for (const std::uint64_t kept : {std::uint64_t{0}, std::uint64_t{4}}) {
    SCOPED_TRACE(kept);
    std::thread writer;
    std::FILE* pipe = pipe_holding("one\ntwo" + std::string(2 * text_block_size, 'x'), writer);
    text_input input(pipe);
    input.peek();
    input.keep_line_number_of(kept);
    input.skip(input.buffered().size());
    input.peek();
    ASSERT_GT(input.offset(), kept) << "the kept offset's block is given back";
    EXPECT_EQ(input.line_number(kept), kept == 0 ? 1u : 2u);
    while (input.peek() != EOF) {
      input.skip(input.buffered().size());
    }
    writer.join();
    std::fclose(pipe);
  }
}

// Text written elsewhere a piece at a time and appended whole reaches the file in
// the very writes that a reserve() and commit() for each piece give: on an output
// of unknown size (whose first block grows), of a known size, and line-buffered,
// for the largest reservation and a line's.
struct reserved_case {
  const char* name;
  bool line_buffered;
  std::uint64_t expected_size;
  std::size_t reserved;
};

class written_as_reserved : public testing::TestWithParam<reserved_case> {};

INSTANTIATE_TEST_SUITE_P(
    outputs, written_as_reserved,
    testing::Values(reserved_case{"unknown_size", false, text_output::unknown_size, 52},
                    reserved_case{"unknown_size_largest_reservation", false,
                                  text_output::unknown_size, 4096},
                    reserved_case{"known_size", false, 300000, 52},
                    reserved_case{"line_buffered", true, text_output::unknown_size, 52}),
    [](const testing::TestParamInfo<reserved_case>& info) { return info.param.name; });

TEST_P(written_as_reserved, HandsTheFileTheWritesOfAReservationForEachPiece) {
  const reserved_case& c = GetParam();
  // Pieces of 1 to `reserved` bytes, some ending a line, over several blocks.
  std::string text;
  std::vector<std::uint32_t> starts;
  for (std::size_t i = 0; text.size() < 3 * text_block_size + 1000; ++i) {
    const std::size_t size = 1 + (i * 7919) % std::min<std::size_t>(c.reserved, 60);
    starts.push_back(static_cast<std::uint32_t>(text.size()));
    std::string piece(size, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      piece.back() = '\n';
    }
    text += piece;
  }
  test_support::recorded_writes by_piece;
  test_support::recorded_writes whole;
  {
    text_output output(by_piece.file(), c.line_buffered, c.expected_size);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
      char* const room = output.reserve(c.reserved);
      std::memcpy(room, text.data() + starts[i], end - starts[i]);
      output.commit(room + (end - starts[i]));
    }
    ASSERT_TRUE(output.flush());
  }
  {
    text_output output(whole.file(), c.line_buffered, c.expected_size);
    // In two parts, the second beginning where the first left the block.
    const std::size_t half = starts.size() / 2;
    output.write_as_reserved({text.data(), starts[half]}, starts.data(), half, c.reserved);
    std::vector<std::uint32_t> rest(starts.begin() + static_cast<std::ptrdiff_t>(half),
                                    starts.end());
    for (std::uint32_t& start : rest) {
      start -= starts[half];
    }
    output.write_as_reserved({text.data() + starts[half], text.size() - starts[half]}, rest.data(),
                             rest.size(), c.reserved);
    ASSERT_TRUE(output.flush());
  }
  EXPECT_EQ(whole.bytes(), text);
  EXPECT_GT(by_piece.writes().size(), 3u) << "the text filled several blocks";
  EXPECT_EQ(whole.writes(), by_piece.writes());
}

}  // namespace
