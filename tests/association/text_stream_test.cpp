#include "association/text_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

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
