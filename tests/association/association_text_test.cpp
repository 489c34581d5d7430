#include "association/association_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "association/write_form_lines.hpp"
#include "reader_oracle.hpp"
#include "test_support.hpp"

namespace {

using namespace std::string_view_literals;
using test_support::file_holding;
using test_support::make_association;

using test_support::oracle_trace;
using test_support::printable;
using test_support::read_trace;
using test_support::reader_trace;

// Compares the reader with the C library on `bytes`, with the reader taking its
// first block before the first read and without (or only as `read_aheads` says).
void expect_same_as_oracle(std::string_view bytes, int max_reads = 64, bool with_rests = true,
                           std::initializer_list<bool> read_aheads = {false, true}) {
  const read_trace expected = oracle_trace(bytes, max_reads, with_rests);
  for (const bool read_ahead : read_aheads) {
    const read_trace actual = reader_trace(bytes, max_reads, with_rests, read_ahead);
    ASSERT_EQ(actual.results, expected.results) << "input: " << printable(bytes) << read_ahead;
    ASSERT_EQ(actual.records, expected.records) << "input: " << printable(bytes) << read_ahead;
    ASSERT_EQ(actual.rests, expected.rests) << "input: " << printable(bytes) << read_ahead;
  }
}

// Inputs that each touch one reading rule; every cut-off prefix of each is read too.
constexpr std::string_view reading_cases[] = {
    ""sv,
    "\n"sv,
    "Rossi     15/3/2009\n"sv,
    "Rossi     15/3/2009\nBianchi   1/2/2009\nVerdi     31/12/2010\n"sv,
    "Rossi     15/3/2009\n\n\nBianchi   1/2/2009\n\n"sv,
    "Rossi     15/3/2009\r\nBianchi   1/2/2009\r\n"sv,
    "Rossi     15/3/2009\nBianchi   1/2/2009"sv,
    "Rossi     01/02/2009\n"sv,
    "Rossi     1 /2/2009\n"sv,
    "Rossi     1/ 2/2009\n"sv,
    "Rossi     1/\n2/\t2009\n"sv,
    "Rossi     \n 1/2/2009\n"sv,
    " Rossi    1/2/2009\n Rossi    1/2/2009\n"sv,
    "Rossi     1/2/2009abc\nBianchi   1/2/2009\n"sv,
    "Z         9/9/2009\nRossi     1/2/2009\rx\nBianchi   1/2/2009\n"sv,
    "Short\n"sv,
    "Rossi     -3/0/2009\n"sv,
    "Rossi     +3/+4/+2009\n"sv,
    "Rossi     -/3/2009\n"sv,
    "Rossi     +x/3/2009\n"sv,
    "Rossi     3/-/2009\n"sv,
    "Rossi     3/4/-\n"sv,
    "Rossi     3/4/+"sv,
    "Rossi     3/4/"sv,
    "Rossi     3/4"sv,
    "Rossi     3/"sv,
    "Rossi     3"sv,
    "Rossi     "sv,
    "Big       99999999999/5/2009\n"sv,
    "Big       2147483647/2147483648/-2147483649\n"sv,
    "Big       -2147483648/4294967296/18446744073709551617\n"sv,
    "Big       99999999999999999999999999999/-99999999999999999999999999/5\n"sv,
    "Zeros     0000000000000000000000000001/00/-0\n"sv,
    "Tab\there 1/2/2009\v\f\r\n \tNext      2/3/2010\n"sv,
    "Nul\0\0\0\0\0\0\0"
    "1/2/2009\n"sv,
    "High\xff\xfe\x80\x85\xa0 1/2/2009\n\xa0Second    1/2/2009\n"sv,
    "Slash/////1/2/2009\n"sv,
    "NulAfter  \0/2/2009\n"sv,
    "0123456789-1/-2/-3\n"sv,
    // A line that repeats the bytes of the one before up to a digit or white space
    // (the first line of a stream is read byte by byte, so each case starts later).
    "Z         9/9/2009\nA         1/2/2009xB        1/2/20091\nC         1/2/2009\n"sv,
    "Z         9/9/2009\nA         1/2/2009\nB         1/2/2009\n\tC         1/2/2009\n"sv,
    // Dates whose fields run on over a line end, after a first line.
    "Z         9/9/2009\nSplit     1/\n2/2009\nNext      3/3/2009\n"sv,
    "Z         9/9/2009\nSplit     1/2/\n2009\nNext      3/3/2009\n"sv,
    "Z         9/9/2009\nSplit     1/2/ \n 2009\nNext      3/3/2009\n"sv,
    // Bytes next to the digits in code, inside numbers of lines in write form.
    "Z         9/9/2009\nA         1/2/20:9\nB         1/2/2009\nC         1/2/2009\n"sv,
    "Z         9/9/2009\nA         1:/2/2009\nB         1/2/2009\nC         1/2/2009\n"sv,
    "Z         9/9/2009\nA         1/./2009\nB         1/2/2009\nC         1/2/2009\n"sv,
    // A slash where a number should begin, and one slash too many.
    "Z         9/9/2009\nA         /1/2/2009\nB         1/2/2009\nC         1/2/2009\n"sv,
    "Z         9/9/2009\nA         1/2/3/2009\nB         1/2/2009\nC         1/2/2009\n"sv,
    // A date of nine or more bytes cut short by a byte after its year, the next
    // line's name made of digits: the bytes past the line end are not the date's.
    "Z         9/9/2009\nA         1/2/3456:7\n00000000001/2/2009\nB         1/2/2009\n"sv,
    "Z         9/9/2009\nA         1/2345678a9\n12345678901/2/2009\nB         1/2/2009\n"sv,
    "Z         9/9/2009\nA         12/11/2020\nB         12/11/2020\nC         1/2/2009\n"sv,
    // Dates whose text runs past 16 bytes, and past what a repeat can be matched on:
    // its own, or blank lines after it.
    "Z         9/9/2009\nA         1/2/2009\n\n\n\n\n\n\n\n\nB         1/3/2009\n"sv,
    "Z         9/9/2009\nLong      123456789/12/2009\nLong      123456789/12/2009\n"sv,
    "Z         9/9/2009\nSpaced    1/    2/                                     2009  \n"
    "Spaced    1/    2/                                     2009  \n"sv,
};

TEST(read_association, MatchesTheCLibraryOnEveryCaseAndEveryPrefix) {
  for (std::string_view bytes : reading_cases) {
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
      expect_same_as_oracle(bytes.substr(0, size));
      if (testing::Test::HasFatalFailure()) {
        return;
      }
    }
  }
}

// Builds inputs from the fragments lines are made of, then damages some bytes.
std::string generated_input(std::mt19937& random, std::size_t lines) {
  static const char* const names[] = {"Rossi     ",
                                      " Rossi    ",
                                      "A\tB\nC\rD  ",
                                      "1234567890",
                                      "/-+0      ",
                                      "Nul\0name  ",
                                      "\xff\xfe\x80\x85\xa0\x01Hi  "};
  static const char* const numbers[] = {
      "1",  "01",  "+7", "-3",         "0",    "2009",
      "-",  "+",   "x",  "4294967296", "-0",   "99999999999999999999",
      " 5", "\n6", "",   "2147483648", "00009"};
  static const char* const separators[] = {"/", "/", "/", " /", "/ ", "//", ""};
  static const char* const ends[] = {"\n", "\n", "\r\n", "", "\n\n", " \t\n", "abc\n", "\v"};
  const auto pick = [&random](const auto& table) {
    return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(random)];
  };
  std::string bytes;
  for (std::size_t i = 0; i < lines; ++i) {
    const char* name = pick(names);
    bytes.append(name, 10);
    bytes += pick(numbers);
    bytes += pick(separators);
    bytes += pick(numbers);
    bytes += pick(separators);
    bytes += pick(numbers);
    bytes += pick(ends);
  }
  std::uniform_int_distribution<int> byte(0, 255);
  const std::size_t damage = bytes.empty() ? 0 : random() % 3;
  for (std::size_t i = 0; i < damage; ++i) {
    bytes[random() % bytes.size()] = static_cast<char>(byte(random));
  }
  return bytes;
}

TEST(read_association, MatchesTheCLibraryOnGeneratedInputs) {
  std::mt19937 random(20091201);
  for (int round = 0; round < 3000; ++round) {
    // Half the inputs each way, to keep the test short.
    expect_same_as_oracle(generated_input(random, 1 + random() % 4), 64, true, {round % 2 == 1});
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

// Lines that straddle every position of the reader's block boundary.
TEST(read_association, MatchesTheCLibraryAcrossBlockBoundaries) {
  for (std::size_t shift = 0; shift < 48; ++shift) {
    std::string bytes(shift, '\n');
    bytes.insert(0, "First     1/1/2009\n");
    while (bytes.size() < 2 * text_block_size + 200) {
      bytes += "Rossi     15/3/2009\n  \n";
    }
    bytes += "Last      -2147483649/+0003/1234567890123\n";
    expect_same_as_oracle(bytes, 1 << 20, false);
  }
  std::string spaces(3 * text_block_size, ' ');
  expect_same_as_oracle("Rossi     " + spaces + "7/" + spaces + "8/" + spaces + "9" + spaces, 8);
  expect_same_as_oracle("Rossi     1/2/" + std::string(text_block_size + 3, '9') + "\n", 8);
}

TEST(read_association, SetsTheNulAfterTheNameAndLeavesTheRestOnEmptyInput) {
  std::FILE* file = file_holding("");
  line_reader input(file);
  association out = test_support::marked_record();
  EXPECT_EQ(read_association(input, out), association_read_end);
  EXPECT_EQ(out.name[10], '\0');
  EXPECT_EQ(std::string(out.name, 10), std::string(10, '#'));
  EXPECT_EQ(out.date.day, 111);
  EXPECT_EQ(out.date.month, 222);
  EXPECT_EQ(out.date.year, 333);
  std::fclose(file);
}

TEST(read_association, ClampsNumbersOutsideThirtyTwoBits) {
  std::FILE* file = file_holding("Big       99999999999/5/-99999999999\n");
  line_reader input(file);
  association out{};
  ASSERT_EQ(read_association(input, out), 4);
  EXPECT_EQ(out.date.day, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(out.date.month, 5);
  EXPECT_EQ(out.date.year, std::numeric_limits<std::int32_t>::min());
  std::fclose(file);
}

// What write_association() writes for `items`, one after another on one stream.
std::string written(const std::vector<association>& items) {
  std::FILE* file = std::tmpfile();
  {
    text_output output(file);
    line_writer writer(output, line_form::file_line);
    for (const association& a : items) {
      write_association(writer, a);
    }
  }
  std::rewind(file);
  std::string bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  return bytes;
}

std::string written(std::initializer_list<association> items) {
  return written(std::vector<association>(items));
}

std::string written(const association& a) {
  return written({a});
}

// The association with the longest text in either form: eleven name characters
// without a NUL, and the longest numbers.
association longest_line() {
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  association a = make_association("", min, min, min);
  std::memcpy(a.name, "ABCDEFGHIJK", sizeof a.name);
  return a;
}

TEST(write_association, WritesTheNameThenDayMonthYearInPlainDecimal) {
  EXPECT_EQ(written(make_association("Rossi", 15, 3, 2009)), "Rossi     15/3/2009\n");
  EXPECT_EQ(written(make_association("Rossi", -3, 0, 2009)), "Rossi     -3/0/2009\n");
  EXPECT_EQ(written(make_association("Min", std::numeric_limits<std::int32_t>::min(), 0,
                                     std::numeric_limits<std::int32_t>::max())),
            "Min       -2147483648/0/2147483647\n");
  association short_name = make_association("", 1, 2, 3);
  std::strcpy(short_name.name, "Al");
  EXPECT_EQ(written(short_name), "Al1/2/3\n");
  EXPECT_EQ(written(longest_line()), "ABCDEFGHIJK-2147483648/-2147483648/-2147483648\n");
}

// The writer finds the end of the name a word at a time; each place of the NUL,
// and no NUL at all, must give the characters before it, also when the bytes
// after the NUL are ones (a borrow from the NUL flags them too).
TEST(write_association, WritesTheNameUpToItsFirstNulWhereverItIs) {
  for (const char* const characters :
       {"ABCDEFGHIJK", "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"}) {
    for (std::size_t nul = 0; nul <= sizeof(association::name); ++nul) {
      association a = make_association("", 1, 2, 3);
      std::memcpy(a.name, characters, sizeof a.name);
      if (nul < sizeof a.name) {
        a.name[nul] = '\0';
      }
      EXPECT_EQ(written(a), std::string(characters, nul) + "1/2/3\n") << "NUL at " << nul;
    }
  }
}

// Consecutive dates that differ in one field only must each be written anew, and
// the first date written, 0/0/0 too, is written as itself.
TEST(write_association, WritesEachDateEvenWhenOnlyOneFieldChanges) {
  // All through one stream, which remembers the last date written.
  const std::string lines =
      written({make_association("D", 0, 0, 0), make_association("D", 1, 2, 2009),
               make_association("D", 1, 2, 2009), make_association("D", 2, 2, 2009),
               make_association("D", 2, 3, 2009), make_association("D", 2, 3, 2010),
               make_association("D", 2, 3, 2010), make_association("D", 0, 0, 0)});
  EXPECT_EQ(lines,
            "D         0/0/0\nD         1/2/2009\nD         1/2/2009\nD         2/2/2009\n"
            "D         2/3/2009\nD         2/3/2010\nD         2/3/2010\nD         0/0/0\n");
}

// A date that comes again is written from what the writer remembers of it from
// its second line on: runs of one, two and more lines, names of every length, and
// a date that comes back after another.
TEST(write_association, WritesRunsOfADateAsOftenAsTheyCome) {
  std::vector<association> lines;
  for (const char* name : {"A", "ABCDEFGHIJ", "Rossi", "B"}) {
    lines.push_back(make_association(name, 12, 11, 2009));
  }
  lines.push_back(make_association("C", 1, 1, 1999));
  lines.push_back(make_association("D", 12, 11, 2009));
  lines.push_back(make_association("EEEEEEEEEE", 12, 11, 2009));
  lines.push_back(make_association("F", 3, 4, 5));
  // Dates one field apart, each coming back after the other.
  for (const int day : {5, 6, 5, 5, 6, 6, 5}) {
    lines.push_back(make_association("G", day, 4, 5));
  }
  for (const int month : {4, 5, 4, 4}) {
    lines.push_back(make_association("H", 5, month, 5));
  }
  for (const int year : {5, 6, 5, 5}) {
    lines.push_back(make_association("I", 5, 4, year));
  }
  std::string expected;
  for (const association& a : lines) {
    expected += test_support::name_of(a) + std::to_string(a.date.day) + "/" +
                std::to_string(a.date.month) + "/" + std::to_string(a.date.year) + "\n";
  }
  EXPECT_EQ(written(lines), expected);
}

TEST(write_association, WritesBackWhatItReadsInWriteForm) {
  const std::string lines =
      "Rossi     01/02/2009\nBig       99999999999/5/2009\nNeg       -3/+0/2009\n";
  std::FILE* file = file_holding(lines);
  line_reader input(file);
  std::string rewritten;
  association a{};
  while (read_association(input, a) == 4) {
    rewritten += written(a);
  }
  EXPECT_EQ(rewritten, "Rossi     1/2/2009\nBig       2147483647/5/2009\nNeg       -3/0/2009\n");
  std::fclose(file);
}

// What the merge writes for one input: each line read and written, and after
// each, the lines of lines_in_write_form(), all taken. Gives the text and the
// count of lines taken.
std::pair<std::string, std::size_t> copied(std::string_view input_text) {
  std::FILE* in = file_holding(input_text);
  std::FILE* out = std::tmpfile();
  std::size_t count = 0;
  {
    line_reader input(in);
    text_output output(out);
    line_writer writer(output, line_form::file_line);
    association a{};
    while (read_association(input, a) == association_fields) {
      write_association(writer, a);
      const write_form_run run = lines_in_write_form(input);
      const std::string_view lines =
          take_lines(input, run, run.line_size == 0 ? 0 : run.bytes.size() / run.line_size);
      output.write(lines);
      count += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }
  }
  std::rewind(out);
  std::string bytes;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
    bytes.push_back(static_cast<char>(c));
  }
  std::fclose(in);
  std::fclose(out);
  return {bytes, count};
}

// Lines are copied as they are only where reading and writing them would give
// the very same bytes; everywhere else the copy stops and the line is read.
// Whenever the reader gives a line as its own write form, that line is exactly
// what writing its association gives: on lines written in write form, some then
// changed into other forms of the same date (a leading zero, a sign, a blank, a
// carriage return) or given a NUL in the name or a number too long for the path.
TEST(line_in_write_form, IsWhatWritingTheLineGivesWheneverItIsGiven) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "only the block reader tells a line in write form";
  }
  std::mt19937 random(24122026);
  // Mostly dates of the calendar, whose text fits the reader's fast paths; now and
  // then an edge: the longest numbers those paths take, longer ones, negatives.
  const auto number = [&random](std::int32_t usual) {
    static const std::int32_t edges[] = {0, 1, 9, 10, 99, 1000000, 9999999, 10000000, -1, -5};
    return random() % 16 == 0 ? edges[random() % std::size(edges)]
                              : static_cast<std::int32_t>(random() % usual);
  };
  int given = 0;
  int lines = 0;
  for (int round = 0; round < 100; ++round) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
      const association a = make_association("Rossi", number(32), number(13), number(2100));
      char text[::longest_line + 16];
      std::string line(text, put_file_line(text, a));
      // Few lines changed: after a line not in write form the reader asks again
      // only sixteen lines on.
      switch (random() % 64) {
        case 0:
          // A leading zero, before a digit: before a sign it would end the data.
          if (line[association_name_length] != '-') {
            line.insert(association_name_length, "0");
          }
          break;
        case 3:
          line[random() % association_name_length] = '\0';
          break;
        case 1:
          line.insert(line.size() - 1, "\r");
          break;
        case 2:
          if (const std::size_t month = line.find('/', association_name_length) + 1;
              line[month] != '-') {
            line.insert(month, random() % 2 == 0 ? " " : "+");
          }
          break;
        default:
          break;
      }
      bytes += line;
    }
    std::FILE* file = file_holding(bytes);
    line_reader input(file);
    association a{};
    while (read_association(input, a) == association_fields) {
      ++lines;
      const std::string_view own = line_in_write_form(input);
      if (!own.empty()) {
        ++given;
        char text[::longest_line + 16];
        ASSERT_EQ(own, std::string_view(text, put_file_line(text, a))) << round;
      }
    }
    std::fclose(file);
  }
  // Most lines are in write form, but the reader asks again only sixteen lines
  // after one that is not.
  if (!test_support::left_out("write_form_lines") && !test_support::left_out("in_block_read")) {
    EXPECT_GT(given, lines / 4);
  }
}

TEST(lines_in_write_form, TakesOnlyLinesThatReadAndWriteToThemselves) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "only the block reader takes lines as they are";
  }
  struct copy_case {
    std::string_view input;
    std::size_t copied;
  };
  // The first line of a stream is always read byte by byte, and the last line of
  // the data is always read, not copied.
  constexpr copy_case cases[] = {
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/2009\nD         1/2/2009\n"
       "E         2/2/2009\n"sv,
       2},
      {"A         -1/-2/-2009\nB         -1/-2/-2009\nC         -1/-2/-2009\n"
       "D         -1/-2/-2009\n"sv,
       1},
      // Not in write form: a leading zero, a blank before the line end, CRLF.
      {"A         01/2/2009\nB         01/2/2009\nC         01/2/2009\nD         01/2/2009\n"sv, 0},
      {"A         1/2/2009 \nB         1/2/2009 \nC         1/2/2009 \nD         1/2/2009 \n"sv, 0},
      {"A         1/2/2009\r\nB         1/2/2009\r\nC         1/2/2009\r\nD         1/2/2009\r\n"sv,
       0},
      // The line end of the write form is "\n"; numbers of seven digits are
      // remembered, longer ones are read byte by byte and are not.
      {"A         1/2/2009\tB         1/2/2009\tC         1/2/2009\tD         1/2/2009\t"sv, 0},
      {"A         1234567/1/2009\nB         1234567/1/2009\nC         1234567/1/2009\n"
       "D         1234567/1/2009\n"sv,
       1},
      {"A         123456789/123456789/123456789\nB         123456789/123456789/123456789\n"
       "C         123456789/123456789/123456789\nD         123456789/123456789/123456789\n"sv,
       0},
      // A name that begins with a digit after a repeated date: the copy leaves the
      // line before it to the reader, which decides it as usual.
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/2009\n9D        1/2/2009\n"
       "E         1/2/2009\nF         1/2/2009\n"sv,
       2},
      // A name with a NUL is written shorter than it was read.
      {"A         1/2/2009\nB         1/2/2009\nC\0        1/2/2009\nD         1/2/2009\n"
       "E         1/2/2009\n"sv,
       1},
      {"A         1/2/2009\nB         1/2/2009\nC       \0 1/2/2009\nD         1/2/2009\n"
       "E         1/2/2009\n"sv,
       1},
      {"A         1/2/2009\nB         1/2/2009\nC        \0"
       "1/2/2009\nD         1/2/2009\nE         1/2/2009\n"sv,
       1},
      // A blank line after the date is taken by the read of that line.
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/2009\n\nD         1/2/2009\n"
       "E         1/2/2009\n"sv,
       0},
      // A number that goes on past the remembered date.
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/20091\nD         1/2/2009\n"sv, 0},
      // After a line read byte by byte (a number of eleven digits), the date of the
      // line before is no longer that of the last line read.
      {"A         5/1/2009\nB         5/1/2009\nC         00000000006/1/2009\nD         5/1/2009\n"
       "E         5/1/2009\nF         9/9/2009\n"sv,
       1},
      // After a run in write form, a new date that is not: what was found of the
      // text before does not hold for the new one (a leading zero, a blank line).
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/2009\nD         01/3/2009\n"
       "E         01/3/2009\nF         01/3/2009\n"sv,
       1},
      {"A         1/2/2009\nB         1/2/2009\nC         1/2/2009\nD         3/3/2009\n\n"
       "E         3/3/2009\n\nF         3/3/2009\n"sv,
       1},
  };
  // Built without the copy, no line is copied, and every text is still the same.
  const bool copies =
      !test_support::left_out("verbatim_copy") && !test_support::left_out("in_block_read");
  for (const copy_case& c : cases) {
    std::string plain;
    {
      std::FILE* in = file_holding(c.input);
      line_reader input(in);
      association a{};
      std::vector<association> lines;
      while (read_association(input, a) == association_fields) {
        lines.push_back(a);
      }
      std::fclose(in);
      for (const association& line : lines) {
        plain += written(line);
      }
    }
    const auto [text, count] = copied(c.input);
    EXPECT_EQ(text, plain) << printable(c.input);
    EXPECT_EQ(count, copies ? c.copied : 0u) << printable(c.input);
  }
}

TEST(show_association, PrintsNameYearMonthDay) {
  const auto shown = test_support::run_in_child([] {
    line_writer display(standard_output(), line_form::display_line);
    show_association(display, make_association("Rossi", 15, 3, 2009));
    show_association(display,
                     make_association("Big", std::numeric_limits<std::int32_t>::max(), 5, 2009));
    // Dates that differ from the one before in one field only.
    show_association(display, make_association("A", 1, 5, 2009));
    show_association(display, make_association("B", 1, 6, 2009));
    show_association(display, make_association("C", 1, 6, 2010));
    show_association(display, longest_line());
    standard_output().flush();
  });
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.output,
            "Rossi      2009 3 15\nBig        2009 5 2147483647\nA          2009 5 1\n"
            "B          2009 6 1\nC          2010 6 1\n"
            "ABCDEFGHIJK -2147483648 -2147483648 -2147483648\n");
}

// Every form through every writer of it, on records of every kind of field: the
// line writer (of the block build or of the C library's, whichever this build has),
// the date's text on its own, and for the file line the text a merge input's stage
// writes (put_file_line()): each gives what the plain form gives.
TEST(line_forms, EveryWriterGivesWhatThePlainFormGives) {
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  std::vector<association> records = {
      make_association("Rossi", 15, 3, 2009),  make_association("", 0, 0, 0),
      make_association("Neg", -3, -12, -2009), make_association("Big", max, min, max),
      make_association("Rossi", 15, 3, 2009),  longest_line()};
  association short_name = make_association("", 1, 2, 3);
  std::strcpy(short_name.name, "Al");
  records.push_back(short_name);
  for (const line_form form : every_line_form) {
    std::string expected;
    for (const association& a : records) {
      expected += test_support::plain_line(a, form);
      char text[::longest_line + 16];
      char* const end = put_date_text(text, a.date, form);
      EXPECT_EQ(test_support::name_of(a) + std::string(text, end),
                test_support::plain_line(a, form));
      if (form == line_form::file_line) {
        EXPECT_EQ(std::string(text, put_file_line(text, a)), test_support::plain_line(a, form));
      }
    }
    std::FILE* file = std::tmpfile();
    {
      text_output output(file);
      line_writer writer(output, form);
      for (const association& a : records) {
        writer.write(a);
      }
    }
    EXPECT_EQ(test_support::read_stream(file), expected);
    std::fclose(file);
  }
}

// The one number formatter writes the value's decimal and not a byte past it:
// callers give it room for eleven bytes, the text of the longest value.
TEST(put_decimal, WritesPlainDecimalAndNothingPastIt) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  for (const std::int32_t value : {lowest, lowest + 1, -1000000000, -100, -99, -10, -9, -1, 0, 1, 9,
                                   10, 99, 100, 999999999, 1000000000, highest}) {
    char out[16];
    std::memset(out, '#', sizeof out);
    const std::string expected = std::to_string(value);
    char* const end = put_decimal(out, value);
    ASSERT_EQ(end - out, static_cast<std::ptrdiff_t>(expected.size())) << value;
    EXPECT_EQ(std::string(out, end), expected);
    EXPECT_EQ(std::string(end, out + sizeof out), std::string(out + sizeof out - end, '#'))
        << value;
  }
}

// The writer copies the text of the two leading fields of its form (the display
// line's year and month, the file line's day and month) from the second line in a
// row that shares them: on generated runs of lines that share them, one field or
// the whole date, with values whose texts differ in length, every line is still
// what the plain form gives.
TEST(line_writer, WritesLinesThatShareTheirLeadingFieldsAsThePlainFormGives) {
  std::mt19937 random(31122009);
  const std::int32_t values[] = {0,
                                 1,
                                 9,
                                 10,
                                 99,
                                 100,
                                 -1,
                                 -10,
                                 2009,
                                 2010,
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()};
  const auto pick = [&] { return values[random() % std::size(values)]; };
  for (const line_form form : every_line_form) {
    std::vector<association> records;
    date d{1, 2, 2009};
    for (int i = 0; i < 4000; ++i) {
      switch (random() % 6) {
        case 0:  // a new day: the display line's leading fields stay
          d.day = pick();
          break;
        case 1:  // a new year: the file line's leading fields stay
          d.year = pick();
          break;
        case 2:
          d.month = pick();
          break;
        case 3:
          d = {pick(), pick(), pick()};
          break;
        default:  // the same date
          break;
      }
      records.push_back(
          make_association(i % 3 == 0 ? "Rossi" : "ABCDEFGHIJ", d.day, d.month, d.year));
    }
    std::string expected;
    std::FILE* file = std::tmpfile();
    {
      text_output output(file);
      line_writer writer(output, form);
      for (const association& a : records) {
        writer.write(a);
        expected += test_support::plain_line(a, form);
      }
    }
    EXPECT_EQ(test_support::read_stream(file), expected);
    std::fclose(file);
  }
}

// Writers of both forms on one output, taking turns with dates repeated and new:
// each remembers its own form's text, and writes what the plain form gives.
TEST(line_writer, WritersOfBothFormsKeepToTheirOwn) {
  std::FILE* file = std::tmpfile();
  const association lines[] = {make_association("A", 1, 2, 2009),
                               make_association("B", 1, 2, 2009),
                               make_association("C", 3, 2, 2009),
                               make_association("D", 3, 2, 2009),
                               longest_line(),
                               make_association("E", 1, 2, 2009)};
  std::string expected;
  {
    text_output output(file);
    line_writer file_lines(output, line_form::file_line);
    line_writer display_lines(output, line_form::display_line);
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      // Two lines of one form, then one of the other, by turns.
      for (const bool display : {i % 2 == 0, i % 2 == 0, i % 2 != 0}) {
        (display ? display_lines : file_lines).write(lines[i]);
        expected += test_support::plain_line(
            lines[i], display ? line_form::display_line : line_form::file_line);
      }
    }
  }
  EXPECT_EQ(test_support::read_stream(file), expected);
  std::fclose(file);
}

}  // namespace
