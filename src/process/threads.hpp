// threads.hpp - whether the program reads its files on threads of their own, and
// the threads it starts: each on a small stack of memory it maps itself.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Which files are read on threads of their own. Output, merge.txt and the exit
// status are the same whichever it is.
enum class thread_use {
  // None: every file is read on the thread that takes its lines
  // (ASSOCIATIONS_THREADS=1 in the environment, which the command line reads; the
  // default of the build that reads lines through the C library, the plain
  // reference).
  none,
  // Each file large enough that a thread of its own pays for its start (the
  // default), where the system has a processor with nothing else to run when the
  // thread would start (an_idle_processor()); the helpers likewise.
  large_files,
  // Every regular file, however small: for tests of the threaded paths on small
  // inputs (ASSOCIATIONS_THREADS=all).
  every_file,
};

// Sets and gives which files get threads. REQUIRES: called on the main thread, while
// no file is being read.
void use_threads(thread_use use) noexcept;
thread_use threads_used() noexcept;

// Whether a regular file of `size` bytes is set up to be read on a thread of its
// own: from `least_size` on (with thread_use::none too, whose program_thread then
// starts nothing, so that what is mapped is the same), or every file with
// thread_use::every_file.
bool file_gets_thread(std::uint64_t size, std::uint64_t least_size) noexcept;

// Whether /proc/loadavg's text `loadavg` ("0.52 0.58 0.59 2/345 12345") shows fewer
// tasks able to run now (its fourth field's first number, the reader among them)
// than `processors`; true where the text cannot be read so.
bool load_leaves_a_processor_idle(const char* loadavg, int processors) noexcept;

// Whether the system has a processor with nothing to run now: fewer tasks able to
// run (the load file, /proc/loadavg unless read_load_from() named another) than
// processors online; true where that cannot be told. Thread-safe.
bool an_idle_processor() noexcept;

// Makes an_idle_processor() read `path`, a file of /proc/loadavg's text, in place of
// /proc/loadavg (null: /proc/loadavg again), so that tests decide what the idle
// check sees. REQUIRES: `path` outlives its use; called on the main thread, while no
// file is being read.
void read_load_from(const char* path) noexcept;

// How many processors this process may run on (its affinity mask), at least 1.
// Thread-safe.
std::size_t usable_processors() noexcept;

// How many threads program_thread::start() has started in this process so far, for
// tests that must know that a mode ran the way it says.
std::size_t threads_started() noexcept;

// The bytes of static TLS the C library places on every thread's stack for the
// objects loaded now: each PT_TLS segment's size (dl_iterate_phdr()), rounded up
// to its alignment. Thread-safe.
std::size_t static_tls_size() noexcept;

// The least stack the system lets a thread have: sysconf(_SC_THREAD_STACK_MIN), or
// PTHREAD_STACK_MIN where that is larger or cannot be told. Thread-safe.
std::size_t least_thread_stack() noexcept;

// The one rule for the stack of every thread the program starts: `work` bytes for
// the thread's own calls, plus `static_tls` and the C library's own records of the
// thread (its descriptor and its reserve for TLS loaded later, which it puts on the
// same stack), never below `least`, in whole pages of `page` bytes. 0 where that
// would be larger than both `least` and the 8 MiB the C library gives a thread by
// default: such a thread is not started, and its work runs on the thread that
// wanted it.
std::size_t thread_stack_size(std::size_t work, std::size_t static_tls, std::size_t least,
                              std::size_t page) noexcept;

// Asks every program_thread still running, neither joined nor detached, to stop
// (its stop function), then waits for each: so that an early end leaves no thread
// of the program's running when the process exits. REQUIRES: called by the thread
// that joins them; none of them is started meanwhile.
void end_program_threads() noexcept;

// A thread of the program's, on a stack that it maps for itself (not glibc's 8 MiB),
// of thread_stack_size() for the work it is given, the TLS loaded and the system's
// least stack, holding back the signals that end the process (fatal_signals.hpp),
// so that they reach the main thread alone. The stack's address space is taken
// whether a thread starts or not, so that a limit on the address space (ulimit -v)
// falls at the same point with threads and without. A thread that runs and is
// neither joined nor detached is on the process's list of running threads, which
// an early end stops and waits for (end_program_threads()).
//
// Not thread-safe: one thread starts, joins and destroys it.
class program_thread {
 public:
  program_thread() = default;
  // Waits for the thread, if it runs, then gives the stack back.
  ~program_thread();
  program_thread(const program_thread&) = delete;
  program_thread& operator=(const program_thread&) = delete;

  // Maps the stack for a body whose calls need `work` bytes of it (measured: the
  // deepest page of its stack the body touched), then, where threads are used at
  // all (with thread_use::large_files, where a processor is idle), starts
  // `body(context)` on it. `stop(context)`, where not null, makes the body return
  // soon, from any thread: an early end calls it. Gives whether the thread runs:
  // false, having started nothing, where threads are not used, no processor is
  // idle, or the stack or the thread cannot be had. REQUIRES: not started before;
  // this object outlives the thread (it is joined, or never destroyed once
  // detached).
  bool start(void (*body)(void*), void* context, std::size_t work,
             void (*stop)(void*) noexcept = nullptr) noexcept;

  // Maps the stack as start() does, and starts nothing: for a thread not wanted,
  // so that the address space taken is the same as where it is. REQUIRES: not
  // started before.
  void map_stack_only(std::size_t work) noexcept { map_stack(work); }

  // The bytes of the stack mapped, its guard page left out; 0 where none is.
  std::size_t stack_size() const noexcept;

  // Waits for the thread to end, where it runs. Its stack is kept until the object
  // goes.
  void join() noexcept;

  // Lets the thread run on until the process ends, with its stack, which is then
  // never given back. REQUIRES: this object is never destroyed.
  void detach() noexcept;

 private:
  friend void end_program_threads() noexcept;
  static void* run(void* thread) noexcept;
  bool map_stack(std::size_t work) noexcept;
  void leave_running_list() noexcept;

  void (*body_)(void*) = nullptr;
  void (*stop_)(void*) noexcept = nullptr;
  // The list of running threads, GUARDED_BY its lock in threads.cpp.
  program_thread* previous_running_ = nullptr;
  program_thread* next_running_ = nullptr;
  void* context_ = nullptr;
  void* stack_ = nullptr;
  std::size_t stack_size_ = 0;
  pthread_t thread_{};
  bool running_ = false;
  bool detached_ = false;
};
