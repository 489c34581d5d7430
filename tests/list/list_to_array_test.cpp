/*
 * Checks that copying a list into an array sets the count, keeps list order and takes one block
 * large enough for the whole array. The tests build lists by prepending, then compare the elements
 * with the nodes or with known days. The last one also puts a counting upstream under the arena to
 * see the size of the blocks asked for.
 */
#include "list/list_to_array.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "process/memory.hpp"
#include "test_support.hpp"

namespace {

using test_support::make_association;

TEST(list_to_array, EmptyListGivesNoArrayWhateverTheCounterHeld) {
  std::int32_t count = 12345;
  EXPECT_EQ(list_to_array(empty_list(), count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(list_to_array, CopiesEveryNodeInListOrder) {
  for (int size : {1, 2, 1000}) {
    association_list list = empty_list();
    for (int i = 0; i < size; ++i) {
      list = list_prepend(make_association("n" + std::to_string(i), i, -i, 2009), list);
    }
    std::int32_t count = -7;
    const association* array = list_to_array(list, count);
    // Ends the test on a wrong count, before the array is indexed up to size.
    ASSERT_EQ(count, size);
    association_list node = list;
    for (int i = 0; i < size; ++i, node = list_rest(node)) {
      const association expected = list_first(node);
      EXPECT_EQ(std::memcmp(&array[i], &expected, sizeof expected), 0) << "element " << i;
    }
  }
}

// The array is one block with room for every element: with an arena whose blocks
// start small, the array's own block is asked of the arena's upstream.
TEST(list_to_array, AllocatesRoomForEveryElement) {
  test_support::counting_source upstream;
  restart_arena(upstream.source(), 64);
  constexpr int size = 200'000;
  association_list list = empty_list();
  for (int i = 0; i < size; ++i) {
    list = list_prepend(make_association("n", i % 2, 1, 2009), list);
  }
  // Noted before the copy, so that a larger value afterwards must come from the array's block and
  // not from the nodes.
  const std::size_t largest_for_nodes = upstream.largest;
  std::int32_t count = 0;
  const association* array = list_to_array(list, count);
  ASSERT_EQ(count, size);
  EXPECT_GE(upstream.largest, size * sizeof(association));
  EXPECT_GT(upstream.largest, largest_for_nodes);
  // The node made first, with i = 0, is last in the list.
  EXPECT_EQ(array[size - 1].date.day, 0);
  EXPECT_EQ(array[0].date.day, 1);
  // Moves the arena off the local upstream before that goes out of scope.
  restart_arena(system_pages(), std::size_t{1} << 20);
}

}  // namespace
