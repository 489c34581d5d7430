/*
 * Walks the list twice, first to count its nodes, then to copy each association into an array of
 * that size.
 */
#include "list/list_to_array.hpp"

#include <cstddef>
#include <new>

association* list_to_array(association_list list, std::int32_t& count_out) noexcept {
  // Memory runs out long before a list could hold 2^31 nodes.
  count_out = 0;
  for (association_list cursor = list; list_is_empty(cursor) == 0; cursor = list_rest(cursor)) {
    ++count_out;
  }
  if (count_out == 0) {
    return nullptr;
  }
  const std::size_t count = static_cast<std::size_t>(count_out);
  association* const array = arena_array(count);
  // Counts again from zero as the index of the next slot to construct, ending back at the full
  // count.
  count_out = 0;
  for (association_list cursor = list; list_is_empty(cursor) == 0; cursor = list_rest(cursor)) {
    new (&array[count_out]) association(list_first(cursor));
    ++count_out;
  }
  return array;
}
