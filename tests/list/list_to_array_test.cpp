#include "list/list_to_array.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"

namespace {

using test_support::make_association;

TEST(list_to_array, EmptyListGivesNoElementWhateverTheCounterHeld) {
  std::int32_t count = 12345;
  list_to_array(empty_list(), count);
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
    ASSERT_EQ(count, size);
    association_list node = list;
    for (int i = 0; i < size; ++i, node = list_rest(node)) {
      const association expected = list_first(node);
      EXPECT_EQ(std::memcmp(&array[i], &expected, sizeof expected), 0) << "element " << i;
    }
  }
}

}  // namespace
