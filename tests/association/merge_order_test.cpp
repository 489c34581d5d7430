#include "association/merge_order.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "association/association_text.hpp"
#include "association/write_form_lines.hpp"
#include "test_support.hpp"

namespace {

using test_support::make_association;

// The rule: the earlier line first, the second input's on equal dates.
TEST(merge_order, TakesTheEarlierLineAndTheSecondInputsOnATie) {
  const association early = make_association("early", 1, 2, 2009);
  const association late = make_association("late", 2, 2, 2009);
  const association same_date = make_association("same", 1, 2, 2009);
  EXPECT_TRUE(takes_first(early, late));
  EXPECT_FALSE(takes_first(late, early));
  EXPECT_FALSE(takes_first(early, same_date));
  EXPECT_TRUE(goes_first(merge_side::first, early, &late));
  EXPECT_FALSE(goes_first(merge_side::first, early, &same_date));
  EXPECT_TRUE(goes_first(merge_side::second, early, &same_date));
  EXPECT_FALSE(goes_first(merge_side::second, late, &early));
  EXPECT_TRUE(goes_first(merge_side::first, late, nullptr));
  EXPECT_TRUE(goes_first(merge_side::second, late, nullptr));
}

// The batch form gives, for any run and any line of the other input, as many
// lines as the rule lets go one after another, asked about each line or once: a
// copy that let one more through would put a line before one the order puts
// first.
TEST(merge_order, TheBatchFormLetsGoWhatTheRuleLetsGo) {
  const date run_date{5, 3, 2009};
  const std::string line = "Rossi     5/3/2009\n";
  const std::string run = line + line + line;
  const association earlier = make_association("other", 4, 3, 2009);
  const association same_date = make_association("other", 5, 3, 2009);
  const association later = make_association("other", 6, 3, 2009);
  const struct {
    merge_side side;
    const association* other;
    std::size_t going;
  } cases[] = {
      {merge_side::first, nullptr, 3},    {merge_side::second, nullptr, 3},
      {merge_side::first, &later, 3},     {merge_side::second, &later, 3},
      {merge_side::first, &same_date, 0}, {merge_side::second, &same_date, 3},
      {merge_side::first, &earlier, 0},   {merge_side::second, &earlier, 0},
  };
  for (const auto& c : cases) {
    const std::size_t going = lines_going_first(c.side, run_date, run, line.size(), c.other);
    EXPECT_EQ(going, c.going) << (c.side == merge_side::first ? "first" : "second") << " "
                              << (c.other == nullptr ? "none" : c.other->name);
    // Asked about each line with its own name, as an order that reads names is.
    EXPECT_EQ(lines_going_first_one_by_one(c.side, run_date, run, line.size(), c.other), c.going)
        << (c.side == merge_side::first ? "first" : "second") << " one by one";
  }
  EXPECT_EQ(lines_going_first(merge_side::first, run_date, "", line.size(), nullptr), 0u);
  EXPECT_EQ(lines_going_first_one_by_one(merge_side::first, run_date, "", line.size(), nullptr),
            0u);
  // Lines of other names than the first: each is asked about with its own.
  const std::string named = "Bianchi   5/3/2009\nVerdi     5/3/2009\n";
  EXPECT_EQ(
      lines_going_first_one_by_one(merge_side::second, run_date, named, line.size(), &same_date),
      2u);
}

// The reader takes exactly the lines the order lets go; the next read gives the
// line after them.
TEST(merge_order, TheReaderTakesTheCountItIsGiven) {
  if (!test_support::reads_lines_in_blocks) {
    GTEST_SKIP() << "only the block reader takes lines as they are";
  }
  if (test_support::left_out("verbatim_copy") || test_support::left_out("in_block_read")) {
    GTEST_SKIP() << "built without the copy of lines in write form";
  }
  std::FILE* file = test_support::file_holding(
      "A         5/3/2009\nB         5/3/2009\nC         5/3/2009\nD         5/3/2009\n"
      "E         5/3/2009\nF         6/3/2009\n");
  line_reader reader(file);
  association a{};
  // The first line is read byte by byte and leaves nothing to repeat; the second
  // is read in the block and remembered.
  ASSERT_EQ(read_association(reader, a), association_fields);
  ASSERT_EQ(read_association(reader, a), association_fields);
  const write_form_run run = lines_in_write_form(reader);
  ASSERT_EQ(std::string(run.bytes), "C         5/3/2009\nD         5/3/2009\nE         5/3/2009\n");
  EXPECT_EQ(std::string(take_lines(reader, run, 1)), "C         5/3/2009\n");
  ASSERT_EQ(read_association(reader, a), association_fields);
  EXPECT_EQ(test_support::name_of(a), "D         ");
  std::fclose(file);
}

}  // namespace
