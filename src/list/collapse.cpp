#include "list/collapse.hpp"

#include <array>
#include <cstddef>
#include <memory_resource>
#include <vector>

#include "process/memory.hpp"

namespace {

// True when the first node of `list` stays: its date differs from the next node's.
// REQUIRES: `list` has at least two nodes.
bool first_stays(association_list list) noexcept {
  return compare_associations(list_first(list), list_first(list_rest(list))) != 0;
}

// The kept nodes are copied in groups of this many, last group first.
constexpr std::size_t group_size = 1024;

}  // namespace

// The result is built from the back: a new node for each kept association goes in
// front of the list's last node, last one first. A first walk finds the last node,
// marks where every group of kept nodes starts and gathers the nodes of the group
// it is in; that last group is prepended in reverse at once, and each earlier one,
// last first, is gathered again from its mark and prepended likewise. That takes
// at most two walks, one when all kept nodes fit in one group, and memory for one
// mark per group instead of one stack frame per node.
association_list collapse_same_date_runs(association_list list) noexcept {
  if (list_is_empty(list) == 1) {
    return list;
  }
  std::pmr::vector<association_list> group_starts(&process_heap());
  std::array<association_list, group_size> group;
  std::size_t size = 0;
  association_list last = list;
  while (list_is_empty(list_rest(last)) == 0) {
    if (first_stays(last)) {
      if (size == group_size || group_starts.empty()) {
        group_starts.push_back(last);
        size = 0;
      }
      group[size++] = last;
    }
    last = list_rest(last);
  }

  association_list result = last;
  const auto prepend_group = [&result, &group](std::size_t count) noexcept {
    while (count > 0) {
      result = list_prepend(list_first(group[--count]), result);
    }
  };
  prepend_group(size);
  for (std::size_t g = group_starts.size(); g-- > 1;) {
    size = 0;
    for (association_list cursor = group_starts[g - 1]; size < group_size;
         cursor = list_rest(cursor)) {
      if (first_stays(cursor)) {
        group[size++] = cursor;
      }
    }
    prepend_group(size);
  }
  return result;
}
