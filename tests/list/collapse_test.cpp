/*
 * Checks that collapsing a list keeps the last node of each run of neighbours with equal dates and
 * reuses the given list's tail. The small cases turn vectors of records into lists and pass
 * through expect_collapse, which compares names with a plain loop over the vector and compares
 * nodes by identity. The long-list test builds its lists directly and checks days and end nodes
 * instead.
 */
#include "list/collapse.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::make_association;

// Prepending puts the newest item in front, so the items are walked from last to first to leave
// items[0] at the head. No items give the empty list.
association_list list_of(const std::vector<association>& items) {
  association_list list = empty_list();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    list = list_prepend(*it, list);
  }
  return list;
}

// Collects the nodes themselves, not their values, so comparing two results tests whether the
// lists share nodes. Emptiness is tested before each list_rest, because asking for the rest of an
// empty list ends the process.
std::vector<association_list> nodes_of(association_list list) {
  std::vector<association_list> nodes;
  for (; list_is_empty(list) == 0; list = list_rest(list)) {
    nodes.push_back(list);
  }
  return nodes;
}

std::vector<std::string> names_of(association_list list) {
  std::vector<std::string> names;
  for (association_list node : nodes_of(list)) {
    names.emplace_back(list_first(node).name);
  }
  return names;
}

// The plain rule: a node stays when it is last or the next node has another date.
std::vector<std::string> expected_names(const std::vector<association>& items) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The test for the last item comes first, so items[i + 1] is not read past the end.
    if (i + 1 == items.size() || compare_associations(items[i], items[i + 1]) != 0) {
      names.emplace_back(items[i].name);
    }
  }
  return names;
}

// Checks the result against the plain rule, and its sharing: the given list's
// nodes after the last one removed are the result's tail (all of it, when none is
// removed); every node in front of them is new; the given list is unchanged.
void expect_collapse(const std::vector<association>& items) {
  const association_list given = list_of(items);
  const std::vector<association_list> given_nodes = nodes_of(given);
  const association_list result = collapse_same_date_runs(given);
  EXPECT_EQ(names_of(result), expected_names(items));
  EXPECT_EQ(nodes_of(given), given_nodes);
  EXPECT_EQ(names_of(given), names_of(list_of(items)));
  // Becomes the index just after the last node removed, where the shared tail starts. Days 5, 5,
  // 7, 7, 7, 5 have equal neighbours at i = 0, 2 and 3, so it ends at 4: two nodes are shared, and
  // of the three in the result one is new.
  std::size_t shared_from = 0;
  // Written as i + 1 < size because size() - 1 would wrap round for an empty vector.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (compare_associations(items[i], items[i + 1]) == 0) {
      shared_from = i + 1;
    }
  }
  const std::vector<association_list> result_nodes = nodes_of(result);
  const std::size_t shared = given_nodes.size() - shared_from;
  // Stops here if the result is too short, since the unsigned subtraction below would wrap and the
  // indexes would run past the end.
  ASSERT_GE(result_nodes.size(), shared);
  const std::size_t fresh = result_nodes.size() - shared;
  for (std::size_t i = 0; i < shared; ++i) {
    EXPECT_EQ(result_nodes[fresh + i], given_nodes[shared_from + i]) << "node " << fresh + i;
  }
  const std::set<association_list> old(given_nodes.begin(), given_nodes.end());
  for (std::size_t i = 0; i < fresh; ++i) {
    EXPECT_EQ(old.count(result_nodes[i]), 0u) << "node " << i << " is not new";
  }
}

struct collapse_case {
  const char* what;
  std::vector<int> days;  // the dates, as days of March 2009
};

// Failures name the case by its description rather than by its bytes.
void PrintTo(const collapse_case& c, std::ostream* out) {
  *out << c.what;
}

class collapse_test : public testing::TestWithParam<collapse_case> {};

TEST_P(collapse_test, KeepsTheLastOfEachRunOfEqualDates) {
  std::vector<association> items;
  for (int day : GetParam().days) {
    // The names n0, n1 and so on give each position its own name, so the comparison of names shows
    // which node of a run stayed, which equal dates alone could not.
    items.push_back(make_association("n" + std::to_string(items.size()), day, 3, 2009));
  }
  expect_collapse(items);
}

INSTANTIATE_TEST_SUITE_P(Runs, collapse_test,
                         testing::Values(collapse_case{"empty", {}}, collapse_case{"one node", {5}},
                                         collapse_case{"all equal", {5, 5, 5, 5}},
                                         collapse_case{"no adjacent equal", {5, 7, 5, 9}},
                                         collapse_case{"pair", {5, 5}},
                                         collapse_case{"separated equals stay", {5, 7, 5}},
                                         collapse_case{"runs", {5, 5, 7, 7, 7, 5}},
                                         collapse_case{"run at the end", {1, 2, 3, 3}},
                                         collapse_case{"a run, then a tail", {4, 4, 5, 6, 7}}),
                         test_support::named_by_what());

// The first two differ in name but share a date, so Rossi goes; the last two share a name but not
// a date, so both stay.
TEST(collapse_same_date_runs, NamesPlayNoPart) {
  expect_collapse({make_association("Rossi", 5, 3, 2009), make_association("Bianchi", 5, 3, 2009),
                   make_association("Bianchi", 6, 3, 2009)});
}

TEST(collapse_same_date_runs, OneNodeListIsReturnedAsGiven) {
  const association_list one = list_prepend(make_association("a", 1, 1, 1), empty_list());
  EXPECT_EQ(collapse_same_date_runs(one), one);
}

// Long lists must not exhaust the stack, whatever their shape.
TEST(collapse_same_date_runs, CollapsesTwoMillionNodes) {
  constexpr int size = 2'000'000;
  association_list distinct = empty_list();
  association_list equal = empty_list();
  association_list mixed = empty_list();
  for (int i = 0; i < size; ++i) {
    distinct = list_prepend(make_association("d", i, 1, 2009), distinct);
    equal = list_prepend(make_association("e", 1, 1, 2009), equal);
    // The extra day at each multiple of 7 breaks up the runs of three: i from 0 to 8 gives days 1,
    // 0, 0, 1, 1, 1, 2, 3, 2.
    mixed = list_prepend(make_association("m", i / 3 + (i % 7 == 0), 1, 2009), mixed);
  }
  const association_list last_distinct = nodes_of(distinct).back();
  const association_list collapsed = collapse_same_date_runs(distinct);
  EXPECT_EQ(collapsed, distinct) << "nothing removed: the whole list is shared";
  std::size_t count = 0;
  // The last node prepended is the head, so days fall from size - 1 towards 0.
  int expected_day = size - 1;
  bool in_order = true;
  association_list node = collapsed;
  // Stops on the last node, not past it, so that node can be compared with last_distinct; this is
  // why one is added to count below.
  for (; list_is_empty(list_rest(node)) == 0; node = list_rest(node), --expected_day) {
    in_order = in_order && list_first(node).date.day == expected_day;
    ++count;
  }
  EXPECT_TRUE(in_order);
  EXPECT_EQ(count + 1, static_cast<std::size_t>(size));
  EXPECT_EQ(node, last_distinct);

  // With every date equal only the last node stays, and as nothing after it was removed it is the
  // given node itself, not a copy.
  const association_list last_equal = nodes_of(equal).back();
  EXPECT_EQ(collapse_same_date_runs(equal), last_equal);

  std::vector<association> items;
  for (association_list n : nodes_of(mixed)) {
    items.push_back(list_first(n));
  }
  std::vector<int> expected_days;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 == items.size() || compare_associations(items[i], items[i + 1]) != 0) {
      expected_days.push_back(items[i].date.day);
    }
  }
  std::vector<int> days;
  for (association_list n : nodes_of(collapse_same_date_runs(mixed))) {
    days.push_back(list_first(n).date.day);
  }
  EXPECT_EQ(days, expected_days);
}

}  // namespace
