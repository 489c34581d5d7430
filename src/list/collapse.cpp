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
// front of the list's last node, last one first. A first walk finds the last node
// and marks where every group of kept nodes starts; then each group, last first, is
// gathered and prepended in reverse. That takes two walks and memory for one mark
// per group instead of one stack frame per node.
association_list collapse_same_date_runs(association_list list) noexcept {
  if (list_is_empty(list) == 1) {
    return list;
  }
  std::pmr::vector<association_list> group_starts(&process_heap());
  std::size_t kept = 0;
  association_list last = list;
  while (list_is_empty(list_rest(last)) == 0) {
    if (first_stays(last)) {
      if (kept % group_size == 0) {
        group_starts.push_back(last);
      }
      ++kept;
    }
    last = list_rest(last);
  }

  association_list result = last;
  std::array<association_list, group_size> group;
  for (auto start = group_starts.rbegin(); start != group_starts.rend(); ++start) {
    std::size_t size = 0;
    for (association_list cursor = *start; size < group_size && cursor != last;
         cursor = list_rest(cursor)) {
      if (first_stays(cursor)) {
        group[size++] = cursor;
      }
    }
    while (size > 0) {
      result = list_prepend(list_first(group[--size]), result);
    }
  }
  return result;
}
