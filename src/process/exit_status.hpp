// exit_status.hpp - the process's exit statuses and the one way it ends early.
#pragma once

// Every status the program ends with. The shell sees a negative status modulo
// 256: -1 as 255, -2 as 254, -3 as 253.
enum class exit_status : int {
  success = 0,
  // The command line cannot be understood.
  usage_error = 2,
  // A file cannot be opened, read or written, or standard output cannot be written;
  // also the rest of an empty list.
  file_failure = -1,
  empty_list_rest = -1,
  // The first element of an empty list.
  empty_list_first = -2,
  // A list node or an array cannot be allocated.
  out_of_memory = -3,
};

// Ends the process at once with `status`: first undoes the work registered with
// undo_on_early_end(), then waits until the helper thread's work is done
// (file_closing.hpp), and stops and waits for every other thread of the program's
// still running (end_program_threads()). Everything written to standard output before is written
// out (see standard_output()), as are the C library's open streams. Runs no destructors. What ended
// it is said on standard error by the caller (diagnostics.hpp). REQUIRES: the main thread.
[[noreturn]] void end_process(exit_status status) noexcept;

// What end_process() undoes before the process ends: `undo(work)`, for the one
// piece of work in hand that an early end must not leave half done (the new
// contents of a file that is being replaced). Registering another forgets the one
// before. REQUIRES: the main thread.
void undo_on_early_end(void (*undo)(void*) noexcept, void* work) noexcept;

// Forgets `work` when it is the work registered: it is done, or undone.
void forget_on_early_end(const void* work) noexcept;
