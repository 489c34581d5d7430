// list_to_array.hpp - copying the associations of a list into an array.
#pragma once

#include <cstdint>

#include "list/association_list.hpp"

// Copies the associations of `list`, in list order, into one new array and sets
// `count_out` to their number (its old value plays no part). Gives the array's
// first element, or null for the empty list. The array shares nothing with `list`,
// which is unchanged, and is never freed. When the array cannot be allocated, ends
// the process with exit_status::out_of_memory. REQUIRES: the main thread, as the
// arena the array comes from.
association* list_to_array(association_list list, std::int32_t& count_out) noexcept;
