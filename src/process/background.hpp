// background.hpp - work the program hands to a helper thread, and waits for
// before it ends.
//
// Closing the last descriptor of a file whose name is gone frees its blocks, which
// for a large file takes a good part of a run; a helper thread does it while the
// program goes on. One piece of work at a time, kept for the process as a whole.
#pragma once

// Closes `descriptor` on the helper thread, after what the helper was doing; on
// this thread where threads are not used or none can be started.
void close_in_background(int descriptor) noexcept;

// Waits until the helper has done all it was given. The process waits for it as it
// exits (std::exit, or a return from main); end_process() and the exercises call
// it too, where what they end should include it.
void finish_background() noexcept;
