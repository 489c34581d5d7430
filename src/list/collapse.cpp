#include "list/collapse.hpp"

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

}  // namespace

// The result is built from the back: a new node for each kept association goes in
// front of the list's last node, last one first. One walk finds the last node and
// keeps the nodes that stay, in memory for one pointer each instead of one stack
// frame each; they are then prepended in reverse.
association_list collapse_same_date_runs(association_list list) noexcept {
  if (list_is_empty(list) == 1) {
    return list;
  }
  std::pmr::vector<association_list> kept(&process_heap());
  association_list last = list;
  while (list_is_empty(list_rest(last)) == 0) {
    if (first_stays(last)) {
      kept.push_back(last);
    }
    last = list_rest(last);
  }
  association_list result = last;
  for (std::size_t i = kept.size(); i-- > 0;) {
    result = list_prepend(list_first(kept[i]), result);
  }
  return result;
}
