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

// The result is built from the back. One walk finds the last node removed; the
// nodes after it stay as they are, the shared tail. A second walk, up to that
// node, keeps the nodes that stay, in memory for one pointer each instead of one
// stack frame each; a new node for each goes in front of the tail, last one first.
association_list collapse_same_date_runs(association_list list) noexcept {
  association_list last_removed = empty_list();
  for (association_list node = list;
       list_is_empty(node) == 0 && list_is_empty(list_rest(node)) == 0; node = list_rest(node)) {
    if (!first_stays(node)) {
      last_removed = node;
    }
  }
  if (list_is_empty(last_removed) == 1) {
    return list;
  }
  std::pmr::vector<association_list> kept(&process_heap());
  for (association_list node = list; node != last_removed; node = list_rest(node)) {
    if (first_stays(node)) {
      kept.push_back(node);
    }
  }
  association_list result = list_rest(last_removed);
  for (std::size_t i = kept.size(); i-- > 0;) {
    result = list_prepend(list_first(kept[i]), result);
  }
  return result;
}
