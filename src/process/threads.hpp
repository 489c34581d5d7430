// threads.hpp - whether the program reads its files on threads of their own, and
// how such a thread is started.
#pragma once

#include <thread>

// Whether each file is read on a thread of its own (the default, but in the build
// that reads lines through the C library, the plain reference), or on the thread
// that takes its lines, as they are needed (ASSOCIATIONS_THREADS=1 in the
// environment, which the command line reads). What the program prints, writes and
// ends with is the same either way.
void use_threads(bool used) noexcept;
bool threads_used() noexcept;

// Starts `body(context)` on `thread`, a thread that holds back the signals that
// end the process (fatal_signals.hpp), so that they reach the main thread alone.
// Gives false, having started nothing, when threads are not used or none can be
// started.
bool start_thread(std::thread& thread, void (*body)(void*), void* context) noexcept;
