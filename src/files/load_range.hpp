// load_range.hpp - loading the associations of a date range from a file into a list.
#pragma once

#include "association/association.hpp"
#include "list/association_list.hpp"

// The associations of the file `file_name` dated strictly after `from` and
// strictly before `to`, last read first (latest first for a file in date order);
// the empty list when there are none. Reading stops at the first line that does
// not read whole, and at the first line after the first that is dated later than
// `to`. When the file cannot be opened or read, prints why and ends the process
// with exit_status::file_failure; when no node can be had, ends it with
// exit_status::out_of_memory. REQUIRES: the main thread, which alone makes nodes;
// the file is read ahead on a thread of its own where it is large enough.
association_list load_associations_between(const char* file_name, date from, date to) noexcept;
