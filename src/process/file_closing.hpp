// file_closing.hpp - closing a large file whose name is gone on a helper thread,
// which the program waits for before it ends.
//
// Closing the last descriptor of a file whose name is gone frees its blocks, which
// for a large file takes a good part of a run; a helper thread does it while the
// program goes on. One file at a time, kept for the process as a whole.
#pragma once

#include <cstdint>

// Closes `descriptor`, the last descriptor of a file of `size` bytes whose name is
// gone, on the helper thread, after what the helper was doing; on this thread where
// threads are not used or none can be started, or where the file is small enough
// that freeing its blocks takes less than starting a thread. REQUIRES: the main
// thread.
void close_file_on_helper(int descriptor, std::uint64_t size) noexcept;

// Waits until the helper has done all it was given. REQUIRES: the main thread. The process waits
// for it as it exits (std::exit, or a return from main); end_process() and the exercises call it
// too, where what they end should include it.
void finish_file_closing() noexcept;
