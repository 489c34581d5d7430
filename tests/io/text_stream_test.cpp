#include "io/text_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "test_support.hpp"

// Blocks of the C++ heap not yet given back, and the largest asked for: the
// streams take theirs from process_heap(), over operator new. Atomic, since the
// threads of some tests allocate too.
std::atomic<int> live_blocks = 0;
std::atomic<std::size_t> largest_block = 0;

void note_block(std::size_t size) noexcept {
  ++live_blocks;
  for (std::size_t seen = largest_block.load();
       size > seen && !largest_block.compare_exchange_weak(seen, size);) {
  }
}

void* operator new(std::size_t size) {
  void* const block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  note_block(size);
  return block;
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  void* const block = std::aligned_alloc(static_cast<std::size_t>(alignment),
                                         (size + static_cast<std::size_t>(alignment) - 1) /
                                             static_cast<std::size_t>(alignment) *
                                             static_cast<std::size_t>(alignment));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  note_block(size);
  return block;
}

namespace {

// Every form of operator delete gives the block back here: one of them calling
// another would pair the pointer with a form the compiler sees as mismatched.
void give_back(void* block) noexcept {
  if (block != nullptr) {
    --live_blocks;
  }
  std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept {
  give_back(block);
}

void operator delete(void* block, std::size_t) noexcept {
  give_back(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
  give_back(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  give_back(block);
}

namespace {

// A stream takes one block, an input's with room for its padding, and gives it back.
TEST(text_streams, GiveBackTheirBlocks) {
  std::FILE* const file = std::tmpfile();
  const int live = live_blocks;
  largest_block = 0;
  {
    text_input input(file);
    EXPECT_EQ(live_blocks.load(), live + 1);
    EXPECT_GE(largest_block.load(), text_block_size + text_input_padding);
    // Before the first read too, the (empty) buffered bytes are followed by a NUL.
    EXPECT_EQ(input.buffered().size(), 0u);
    EXPECT_EQ(input.buffered().data()[0], '\0');
  }
  EXPECT_EQ(live_blocks.load(), live);
  {
    text_output output(file);
    EXPECT_EQ(live_blocks.load(), live + 1);
  }
  EXPECT_EQ(live_blocks.load(), live);
  std::fclose(file);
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

}  // namespace
