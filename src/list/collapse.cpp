#include "list/collapse.hpp"

#include <cstddef>
#include <cstring>

#include "process/memory.hpp"

namespace {

// True when the first node of `list` stays: its date differs from the next node's.
// REQUIRES: `list` has at least two nodes.
bool first_stays(association_list list) noexcept {
  return compare_associations(list_first(list), list_first(list_rest(list))) != 0;
}

// The nodes that stay, in list order, in a block of the heap that doubles as it
// fills.
class kept_nodes {
 public:
  kept_nodes() = default;
  ~kept_nodes() {
    if (nodes_ != nullptr) {
      heap_give_back(nodes_, capacity_ * sizeof *nodes_, alignof(association_list));
    }
  }
  kept_nodes(const kept_nodes&) = delete;
  kept_nodes& operator=(const kept_nodes&) = delete;

  void push_back(association_list node) noexcept {
    if (size_ == capacity_) {
      grow();
    }
    nodes_[size_++] = node;
  }
  std::size_t size() const noexcept { return size_; }
  association_list operator[](std::size_t index) const noexcept { return nodes_[index]; }

 private:
  void grow() noexcept {
    const std::size_t capacity = capacity_ == 0 ? 64 : 2 * capacity_;
    auto* const nodes = static_cast<association_list*>(
        heap_take_or_end(capacity * sizeof(association_list), alignof(association_list)));
    if (nodes_ != nullptr) {
      std::memcpy(nodes, nodes_, size_ * sizeof *nodes);
      heap_give_back(nodes_, capacity_ * sizeof *nodes_, alignof(association_list));
    }
    nodes_ = nodes;
    capacity_ = capacity;
  }

  association_list* nodes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
  kept_nodes kept;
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
