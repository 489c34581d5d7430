// memory.hpp - the heap as the program uses it: an allocation that cannot be
// satisfied ends the process instead of failing.
#pragma once

#include <memory_resource>

// A memory resource over the C library's heap. When a block cannot be obtained it
// ends the process with exit_status::out_of_memory and prints nothing; it never
// gives null and never throws. Blocks may be given back; the process-wide instance
// lives until the process ends.
std::pmr::memory_resource& process_heap() noexcept;
