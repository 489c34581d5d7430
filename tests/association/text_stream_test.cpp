#include "association/text_stream.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "test_support.hpp"

namespace {

// While set, every allocation through operator new fails, as when memory is
// exhausted. Only set in child processes.
bool fail_allocations = false;

}  // namespace

void* operator new(std::size_t size) {
  void* const block = fail_allocations ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

TEST(text_output, ReportsAFailedWriteAndWritesNothingAfterIt) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  text_output output(full);
  output.write("a line\n");
  EXPECT_FALSE(output.failed());  // still buffered
  EXPECT_FALSE(output.flush());
  EXPECT_TRUE(output.failed());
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
    output.write(-2147483647 - 1);
    output.write(0);
    EXPECT_TRUE(output.flush());
  }
  std::fclose(file);
  EXPECT_EQ(test_support::read_file(path), "x" + text + "-21474836480");
}

TEST(text_input, ReportsAReadErrorApartFromTheEnd) {
  test_support::scratch_folder folder;
  std::FILE* directory = std::fopen(folder.path().c_str(), "r");
  ASSERT_NE(directory, nullptr);
  text_input input(directory);
  EXPECT_EQ(input.peek(), EOF);
  EXPECT_TRUE(input.failed());
  std::fclose(directory);

  std::FILE* empty = test_support::file_holding("");
  text_input at_end(empty);
  EXPECT_EQ(at_end.peek(), EOF);
  EXPECT_FALSE(at_end.failed());
  std::fclose(empty);
}

}  // namespace

namespace {

// Writes `text` to `name` as the merge writes its output.
bool write_text_file(const std::string& name, std::string_view text) {
  std::FILE* const file = open_text_file(name.c_str(), text_file_mode::write);
  {
    text_output output(file);
    output.write(text);
    output.flush();
  }
  return close_written_file(file, name.c_str());
}

// Whatever the file held before, and through a symbolic link too, it ends up
// holding exactly what was written.
TEST(text_files, AFileWrittenOverHoldsOnlyItsNewContents) {
  test_support::scratch_folder folder;
  const std::string name = folder.file("out.txt");
  for (const std::string& old : {std::string(), std::string("ab"), std::string("a long line\n"),
                                 std::string(3 * text_block_size + 5, 'o')}) {
    std::filesystem::remove(name);
    if (!old.empty()) {
      test_support::write_file(name, old);
    }
    EXPECT_TRUE(write_text_file(name, "new\n"));
    EXPECT_EQ(test_support::read_file(name), "new\n") << old.size();
    EXPECT_TRUE(write_text_file(name, ""));
    EXPECT_EQ(test_support::read_file(name), "") << old.size();
  }

  const std::string link = folder.file("link.txt");
  test_support::write_file(name, std::string(1000, 'o'));
  std::filesystem::create_symlink(name, link);
  EXPECT_TRUE(write_text_file(link, "through\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test_support::read_file(name), "through\n");
}

// A file that cannot be cut to length would keep old bytes after the new ones, so
// the close reports a failure: when the stream cannot tell how much was written
// (a pipe), and when the system refuses to change the file (the running test
// program's own, asked for the length it already has).
TEST(text_files, AFileThatCannotBeCutIsAFailure) {
  test_support::scratch_folder folder;
  const std::string name = folder.file("out.txt");
  test_support::write_file(name, "old\n");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::FILE* const pipe = ::fdopen(ends[1], "w");
  ASSERT_NE(pipe, nullptr);
  EXPECT_FALSE(close_written_file(pipe, name.c_str()));
  ::close(ends[0]);
  EXPECT_EQ(test_support::read_file(name), "old\n");

  const std::string program = std::filesystem::canonical("/proc/self/exe").string();
  const auto size = std::filesystem::file_size(program);
  std::FILE* const stream = std::tmpfile();
  ASSERT_EQ(std::fseek(stream, static_cast<long>(size), SEEK_SET), 0);
  EXPECT_FALSE(close_written_file(stream, program.c_str()));
  EXPECT_EQ(std::filesystem::file_size(program), size);
}

TEST(text_files, ANameThatCannotBeHeldEndsWithMinusThree) {
  test_support::scratch_folder folder;
  // Too long to be held without an allocation.
  const std::string name = folder.file(std::string(100, 'n') + ".txt");
  test_support::write_file(name, "old\n");
  const auto open = test_support::run_in_child([&] {
    fail_allocations = true;
    open_text_file(name.c_str(), text_file_mode::write);
  });
  EXPECT_EQ(open.status, -3);
  const auto close = test_support::run_in_child([&] {
    std::FILE* const file = open_text_file(name.c_str(), text_file_mode::write);
    fail_allocations = true;
    close_written_file(file, name.c_str());
  });
  EXPECT_EQ(close.status, -3);
}

}  // namespace
