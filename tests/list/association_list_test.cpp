#include "list/association_list.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "association/association_text.hpp"
#include "process/memory.hpp"
#include "process/threads.hpp"
#include "test_support.hpp"

namespace {

using test_support::make_association;
using test_support::run_in_child;

// Compares whole objects byte by byte, so bytes after a name's terminator and any padding must
// match too, not just the visible values.
bool same(const association& a, const association& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(association_list, EmptyListIsEmptyAndPrependedListIsNot) {
  EXPECT_EQ(list_is_empty(empty_list()), 1);
  const association_list one = list_prepend(make_association("a", 1, 1, 2009), empty_list());
  EXPECT_EQ(list_is_empty(one), 0);
  EXPECT_EQ(list_is_empty(list_prepend(make_association("b", 2, 1, 2009), one)), 0);
}

TEST(association_list, PrependKeepsTheListGivenAsItsRest) {
  const association a = make_association("a", 1, 2, 2009);
  // Day -4, month 13 and year -2009 make no calendar date; the list must hand them back unchanged.
  const association b = make_association("b", -4, 13, -2009);
  const association_list one = list_prepend(a, empty_list());
  EXPECT_EQ(list_rest(one), empty_list());
  const association_list two = list_prepend(b, one);
  EXPECT_EQ(list_rest(two), one);
  EXPECT_TRUE(same(list_first(two), b));
  EXPECT_TRUE(same(list_first(list_rest(two)), a));
}

TEST(association_list, ListsShareTheirTails) {
  const association_list base =
      list_prepend(make_association("a", 1, 1, 2009),
                   list_prepend(make_association("b", 2, 1, 2009), empty_list()));
  const association_list left = list_prepend(make_association("left", 3, 1, 2009), base);
  const association_list right = list_prepend(make_association("right", 4, 1, 2009), base);
  // Equal here means the same node: both rests are base itself, so prepending twice to one list
  // copies nothing.
  EXPECT_EQ(list_rest(left), list_rest(right));
  EXPECT_EQ(test_support::display_lines(test_support::list_items(left)),
            "left       2009 1 3\na          2009 1 1\nb          2009 1 2\n");
  EXPECT_EQ(test_support::display_lines(test_support::list_items(right)),
            "right      2009 1 4\na          2009 1 1\nb          2009 1 2\n");
}

TEST(association_list, FirstGivesACopy) {
  const association_list list = list_prepend(make_association("a", 1, 1, 2009), empty_list());
  association first = list_first(list);
  first.name[0] = 'z';
  first.date.day = 99;
  EXPECT_FALSE(same(first, list_first(list)));
  EXPECT_TRUE(same(list_first(list), make_association("a", 1, 1, 2009)));
}

// Misuse ends the process at once; what was printed before it is kept, and nothing
// is printed about it.
TEST(association_list, FirstOfTheEmptyListEndsWithMinusTwo) {
  const auto run = run_in_child([] {
    // The writer prints one line before the misuse and would print another after it, so a call
    // that returned would show up in the output.
    line_writer display(standard_output(), line_form::display_line);
    show_association(display, make_association("before", 1, 1, 2009));
    list_first(empty_list());
    show_association(display, make_association("after", 1, 1, 2009));
  });
  EXPECT_EQ(run.status, -2);
  EXPECT_EQ(run.output, "before     2009 1 1\n");
  EXPECT_EQ(run.errors, "associations: the first element of an empty list was asked for\n");
}

TEST(association_list, RestOfTheEmptyListEndsWithMinusOne) {
  const auto run = run_in_child([] {
    line_writer display(standard_output(), line_form::display_line);
    show_association(display, make_association("before", 1, 1, 2009));
    list_rest(empty_list());
    show_association(display, make_association("after", 1, 1, 2009));
  });
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.output, "before     2009 1 1\n");
  EXPECT_EQ(run.errors, "associations: the rest of an empty list was asked for\n");
}

// A restarted arena gives back every block of the one before and cuts its next
// node from a block of its new upstream, not from what is left of the old one.
TEST(restart_arena, ReleasesTheOldArenaAndCutsNodesFromTheNew) {
  test_support::counting_source first;
  restart_arena(first.source(), 64);
  list_prepend(make_association("a", 1, 1, 2009), empty_list());
  EXPECT_GT(first.live, 0);
  test_support::counting_source second;
  restart_arena(second.source(), 64);
  EXPECT_EQ(first.live, 0);
  // A record small enough to fit what the old arena's last block had left.
  association* const array = arena_array(1);
  EXPECT_EQ(second.allocated, 1) << "the first array after a restart came from the old arena";
  array[0] = make_association("c", 3, 1, 2009);
  const association_list list = list_prepend(make_association("b", 2, 1, 2009), empty_list());
  EXPECT_EQ(list_first(list).date.day, 2);
  restart_arena(system_pages(), std::size_t{1} << 20);
  EXPECT_EQ(second.live, 0);
}

// Nodes and arrays of every size, taken by turns from blocks of the upstream that
// are smaller than many of them: each lies on its own alignment, inside a block
// the upstream gave, apart from every other, and keeps what was written to it.
TEST(arena, CutsAlignedDisjointPiecesFromItsBlocks) {
  test_support::counting_source upstream;
  restart_arena(upstream.source(), 64);
  struct piece {
    const unsigned char* begin;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<piece> pieces;
  for (std::size_t i = 0; i < 3000; ++i) {
    const auto fill = static_cast<unsigned char>(i);
    if (i % 3 == 0) {
      const std::size_t count = 1 + (i * 7) % 1500;
      association* const array = arena_array(count);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(array) % alignof(association), 0u) << i;
      std::memset(array, fill, count * sizeof(association));
      pieces.push_back(
          {reinterpret_cast<const unsigned char*>(array), count * sizeof(association), fill});
    } else {
      association a{};
      std::memset(&a, fill, sizeof a);
      const association_list node = list_prepend(a, empty_list());
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(node) % alignof(association_node), 0u) << i;
      pieces.push_back({reinterpret_cast<const unsigned char*>(&node->value), sizeof a, fill});
    }
  }
  EXPECT_GE(upstream.largest, 1500 * sizeof(association)) << "the largest array has a block";
  std::vector<const piece*> by_place;
  for (const piece& p : pieces) {
    by_place.push_back(&p);
    for (std::size_t at = 0; at < p.size; ++at) {
      ASSERT_EQ(p.begin[at], p.fill) << "a piece was written over";
    }
  }
  std::sort(by_place.begin(), by_place.end(),
            [](const piece* a, const piece* b) { return a->begin < b->begin; });
  for (std::size_t i = 1; i < by_place.size(); ++i) {
    ASSERT_LE(by_place[i - 1]->begin + by_place[i - 1]->size, by_place[i]->begin) << "overlap";
  }
  restart_arena(system_pages(), std::size_t{1} << 20);
  EXPECT_EQ(upstream.live, 0);
}

// As nodes are cut, the pages just ahead of them are made ready on the helper
// thread, before any node is written there; pages further on are left alone.
TEST(arena, MakesThePagesAheadOfTheNodesReady) {
  if (test_support::left_out("page_helper")) {
    GTEST_SKIP() << "built without the page helper";
  }
  if (!test_support::pages_made_ready_on_request()) {
    GTEST_SKIP() << "the system does not make pages ready on request (MADV_POPULATE_WRITE)";
  }
  const test_support::thread_mode mode(thread_use::every_file);
  restart_arena(system_pages(), std::size_t{64} << 20);
  const association_list first = list_prepend(make_association("a", 1, 1, 2009), empty_list());
  const auto* const start = reinterpret_cast<const unsigned char*>(first);
  using test_support::resident;
  const unsigned char* const ahead = start + (std::size_t{1} << 20);
  for (int tries = 0; tries < 5000 && !resident(ahead); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(resident(ahead));
  EXPECT_FALSE(resident(start + (std::size_t{8} << 20)));
  restart_arena(system_pages(), std::size_t{1} << 20);
}

}  // namespace
