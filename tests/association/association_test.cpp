/*
 * Checks that compare_associations() orders two associations by date alone and returns exactly -1,
 * 0 or 1. A table of date pairs drives one parameterised test, which puts each pair into
 * associations with different names and compares them both ways round. A separate test covers an
 * object against itself and against a copy with another name.
 */
#include "association/association.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "test_support.hpp"

namespace {

// The two limits catch a comparison done by subtraction: min - max does not fit in 32 bits and
// would wrap to 1, the wrong sign.
constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();

struct comparison_case {
  const char* what;
  date a;
  date b;
  // Matched exactly, not by sign, so a result of 2 fails where 1 is expected.
  int expected;
};

// Failures name the case by its description rather than by its bytes.
void PrintTo(const comparison_case& c, std::ostream* out) {
  *out << c.what;
}

class compare_associations_test : public testing::TestWithParam<comparison_case> {};

// Differing letters make the equal-date case fail if names ever take part in the result.
association dated(date d, char letter) {
  association a = association_dated(d);
  a.name[0] = letter;
  return a;
}

// Each case is checked in both orders: exchanging the arguments negates the result.
TEST_P(compare_associations_test, OrdersByYearThenMonthThenDay) {
  const comparison_case& c = GetParam();
  EXPECT_EQ(compare_associations(dated(c.a, 'A'), dated(c.b, 'B')), c.expected) << c.what;
  EXPECT_EQ(compare_associations(dated(c.b, 'B'), dated(c.a, 'A')), -c.expected) << c.what;
}

// Dates are given as day, month, year. Fields compare as plain numbers: {40, 1, 2009} precedes {1,
// 2, 2009} because month 1 < 2, whereas carrying it over to 9 February would give 1.
INSTANTIATE_TEST_SUITE_P(
    Dates, compare_associations_test,
    testing::Values(
        comparison_case{"same date, other names", {1, 2, 2009}, {1, 2, 2009}, 0},
        comparison_case{"month decides", {1, 12, 2009}, {1, 2, 2009}, 1},
        comparison_case{"day decides", {2, 2, 2009}, {1, 2, 2009}, 1},
        comparison_case{"year decides over month and day", {31, 12, 2009}, {1, 1, 2010}, -1},
        comparison_case{"day 40 is not normalised", {40, 1, 2009}, {1, 2, 2009}, -1},
        comparison_case{"day 0", {0, 2, 2009}, {1, 2, 2009}, -1},
        comparison_case{"month 13 after December", {1, 13, 2009}, {31, 12, 2009}, 1},
        comparison_case{"month 13 before next year", {1, 13, 2009}, {1, 1, 2010}, -1},
        comparison_case{"31 February after 30 February", {31, 2, 2009}, {30, 2, 2009}, 1},
        comparison_case{"negative year", {1, 1, -1}, {1, 1, 0}, -1},
        comparison_case{"negative day", {-5, 3, 2009}, {0, 3, 2009}, -1},
        comparison_case{"extreme years", {max, max, min}, {min, min, max}, -1},
        comparison_case{"extreme months", {max, min, 7}, {min, max, 7}, -1},
        comparison_case{"extreme days", {min, 7, 7}, {max, 7, 7}, -1},
        comparison_case{"extremes equal", {min, max, min}, {min, max, min}, 0}),
    test_support::named_by_what());

TEST(compare_associations, ComparesWithItselfAsZeroAndReadsNoName) {
  association a = association_dated({1, 12, 2009});
  EXPECT_EQ(compare_associations(a, a), 0);
  // The copy keeps the date, so the name's first byte is the only difference.
  association b = a;
  b.name[0] = 'Z';
  EXPECT_EQ(compare_associations(a, b), 0);
}

}  // namespace
