// association_list.hpp - the immutable singly linked list of associations and the
// primitives through which all other code builds and reads it.
//
// Invariants:
//   - A node's two fields are written once, by the list_prepend() that makes it,
//     and never again; they are const.
//   - Lists share nodes freely: list_prepend() puts one new node in front of the
//     very nodes of the list given, and list_rest() gives the very nodes after the
//     first. Any number of lists may end in the same chain.
//   - Nodes are never freed. They come from one arena of large blocks that lives
//     until the process ends, also after no list reaches them any more (only a
//     test harness restarts it, with restart_arena()).
//   - Lists are built by the main thread alone: the arena is not thread-safe.
//   - A node can only be put in front of a list that exists, so every chain ends in
//     null and no cycle can form.
#pragma once

#include <cstddef>

#include "association/association.hpp"
#include "process/diagnostics.hpp"
#include "process/memory.hpp"
#include "process/messages.hpp"

struct association_node {
  const association value;
  const association_node* const next;
};

// A list is a pointer to its first node; null is the empty list.
using association_list = const association_node*;

// The empty list.
constexpr association_list empty_list() noexcept {
  return nullptr;
}

// 1 when `list` is empty, else 0.
constexpr int list_is_empty(association_list list) noexcept {
  return list == nullptr ? 1 : 0;
}

// A new list: one new node carrying a copy of `a`, in front of the very nodes of
// `list`, which is left unchanged. Never empty. When no node can be allocated,
// ends the process with exit_status::out_of_memory.
association_list list_prepend(association a, association_list list) noexcept;

// A copy of the first node's association. On the empty list, says so and ends the
// process with exit_status::empty_list_first.
inline association list_first(association_list list) noexcept {
  if (list_is_empty(list) == 1) {
    report(_("the first element of an empty list was asked for"));
    end_process(exit_status::empty_list_first);
  }
  return list->value;
}

// The list after the first node: its very nodes, not a copy. On the empty list,
// says so and ends the process with exit_status::empty_list_rest.
inline association_list list_rest(association_list list) noexcept {
  if (list_is_empty(list) == 1) {
    report(_("the rest of an empty list was asked for"));
    end_process(exit_status::empty_list_rest);
  }
  return list->next;
}

// Room for `count` associations side by side, from the arena that list nodes come
// from, never freed. The arena cuts large blocks from their start: the first 64 KiB
// in the program's image (so that a small run maps nothing and starts no thread),
// then blocks mapped from the system, the first of 1 MiB, each twice the one before,
// whose pages just ahead of the nodes being cut are made ready on a helper thread
// (pages_ahead.hpp). The pages of an array of 64 KiB or more are made ready in one
// call before it is given, for a caller that writes it whole at once. When no block
// can be had, the process ends with exit_status::out_of_memory. REQUIRES: the main
// thread, as for every node.
association* arena_array(std::size_t count) noexcept;

// For harnesses that run many pipelines in one process or make allocations fail:
// releases every node and array made so far, so that every list made before is
// invalid, and takes later ones from a new arena whose blocks come from `upstream`
// (a block it cannot give ends the process with exit_status::out_of_memory), each of
// `block_size` bytes or as large as a request needs (16 KiB of nodes at a time), so
// that small blocks make a run ask for many. What `upstream` works on must outlive
// the arena. The program itself never calls it.
void restart_arena(const block_source& upstream, std::size_t block_size) noexcept;
