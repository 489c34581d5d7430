// collapse.hpp - removing from a list every association whose date equals that of
// the association after it.
#pragma once

#include "list/association_list.hpp"

// A list of the associations of `list` whose date differs from that of the node
// after them, with the last node always kept: of each run of equal dates only the
// last remains, in the same order. The result shares the longest tail of `list`
// that loses no node: the nodes after the last one removed (the whole of `list`
// when none is); the nodes in front of that tail are new. `list` is unchanged. The
// empty list gives the empty list. Works in time linear in the length of `list`,
// without recursion, with one pointer of extra memory for each new node while it
// runs; when that memory cannot be had, ends the process with
// exit_status::out_of_memory. REQUIRES: the main thread, which alone makes nodes.
association_list collapse_same_date_runs(association_list list) noexcept;
