#include "process/threads.hpp"

#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>

#include "process/fatal_signals.hpp"
#include "process/memory.hpp"

namespace {

// The build that reads and writes lines through the C library is the plain
// reference the benchmarks measure against: one thread, unless asked.
#ifdef ASSOCIATIONS_STDIO_TEXT
thread_use used = thread_use::none;
#else
thread_use used = thread_use::large_files;
#endif

std::atomic<std::size_t> started{0};

constexpr const char* system_load = "/proc/loadavg";
// The file an_idle_processor() reads: atomic, as a helper's start may ask.
std::atomic<const char*> load_file{system_load};

// The sanitizers keep records of their own on each thread's stack and call deeper:
// their builds give every thread this much more (AddressSanitizer clears the
// shadow of the whole stack when a thread ends, so it is not made larger than
// needed).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t sanitizer_stack = std::size_t{1} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t sanitizer_stack = std::size_t{1} << 20;
#else
constexpr std::size_t sanitizer_stack = 0;
#endif
#else
constexpr std::size_t sanitizer_stack = 0;
#endif

// What the C library keeps of a thread on its stack besides the static TLS: the
// thread's descriptor and its reserve for TLS that libraries loaded later may need
// (4.2 KiB on x86-64 with glibc 2.36, measured as the distance from the stack's top
// to the thread's first frame less the TLS; 7.7 KiB with 16 namespaces), with room
// to spare.
constexpr std::size_t library_records = std::size_t{16} << 10;

// The largest stack given for TLS: the C library's default for a thread's whole
// stack. A thread that needs more is not worth the TLS it copies and clears.
constexpr std::size_t largest_stack = std::size_t{8} << 20;

// The threads started and neither joined nor detached, newest first.
pthread_mutex_t running_lock = PTHREAD_MUTEX_INITIALIZER;
program_thread* newest_running = nullptr;

int add_tls_segments(dl_phdr_info* object, std::size_t, void* total) noexcept {
  // Walked as a span: a bound one header off would read past the object's table,
  // into bytes of its image that no sanitizer watches.
  for (const ElfW(Phdr) & segment : std::span(object->dlpi_phdr, object->dlpi_phnum)) {
    if (segment.p_type == PT_TLS) {
      const std::size_t align = segment.p_align > 1 ? segment.p_align : 1;
      *static_cast<std::size_t*>(total) += (segment.p_memsz + align - 1) / align * align;
    }
  }
  return 0;
}

}  // namespace

std::size_t static_tls_size() noexcept {
  std::size_t total = 0;
  ::dl_iterate_phdr(add_tls_segments, &total);
  return total;
}

std::size_t least_thread_stack() noexcept {
  const long asked = ::sysconf(_SC_THREAD_STACK_MIN);
  const std::size_t fixed = PTHREAD_STACK_MIN;
  return asked > 0 ? std::max(static_cast<std::size_t>(asked), fixed) : fixed;
}

std::size_t thread_stack_size(std::size_t work, std::size_t static_tls, std::size_t least,
                              std::size_t page) noexcept {
  const std::size_t needed = std::max(work + static_tls + library_records, least);
  if (needed > std::max(least, largest_stack)) {
    return 0;
  }
  return (needed + page - 1) / page * page;
}

bool load_leaves_a_processor_idle(const char* loadavg, int processors) noexcept {
  // "0.52 0.58 0.59 2/345 12345": the fourth field's first number.
  const char* field = loadavg;
  for (int blanks = 0; blanks < 3 && field != nullptr; ++blanks) {
    field = std::strchr(field, ' ');
    field = field != nullptr ? field + 1 : nullptr;
  }
  if (field == nullptr) {
    return true;
  }
  const long runnable = std::strtol(field, nullptr, 10);
  return runnable < processors;
}

// Where every processor is busy, a thread of the program's would only take turns
// with the other tasks and with the thread that waits for it (measured: threads up
// to 1.16 times as slow as one thread with every core kept busy). The count of
// tasks covers the whole system, so it is set against the processors online: a
// process pinned to a few processors of an idle machine gets its threads (set
// against its own two, the tasks of the rest of the machine kept its threads off
// and made it up to 1.4 times as slow on two cores).
bool an_idle_processor() noexcept {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online <= 0) {
    return true;
  }
  const int file = ::open(load_file.load(std::memory_order_relaxed), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    return true;
  }
  char text[128];
  const ssize_t size = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (size <= 0) {
    return true;
  }
  text[size] = '\0';
  return load_leaves_a_processor_idle(text, static_cast<int>(online));
}

void read_load_from(const char* path) noexcept {
  load_file.store(path != nullptr ? path : system_load, std::memory_order_relaxed);
}

std::size_t usable_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

void use_threads(thread_use use) noexcept {
  used = use;
}

thread_use threads_used() noexcept {
  return used;
}

bool file_gets_thread(std::uint64_t size, std::uint64_t least_size) noexcept {
  switch (used) {
    case thread_use::none:
    case thread_use::large_files:
      return size >= least_size;
    case thread_use::every_file:
      return true;
  }
  return false;  // not reached: the switch names every use
}

std::size_t threads_started() noexcept {
  return started.load(std::memory_order_relaxed);
}

program_thread::~program_thread() {
  join();
  if (stack_ != nullptr && !detached_) {
    ::munmap(stack_, stack_size_);
  }
}

void* program_thread::run(void* thread) noexcept {
  const auto& self = *static_cast<const program_thread*>(thread);
  // The C library starts a thread without its own two signals held.
  hold_fatal_signals_for_good();
  self.body_(self.context_);
  return nullptr;
}

std::size_t program_thread::stack_size() const noexcept {
  return stack_size_ > 0 ? stack_size_ - page_size() : 0;
}

bool program_thread::map_stack(std::size_t work) noexcept {
  const std::size_t page = page_size();
  const std::size_t size =
      thread_stack_size(work + sanitizer_stack, static_tls_size(), least_thread_stack(), page);
  if (size == 0) {
    return false;
  }
  // One more page for the guard page below the stack.
  stack_size_ = size + page;
  // Never touched where no thread runs on it: address space, not memory.
  void* const stack = ::mmap(nullptr, stack_size_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    stack_size_ = 0;
    return false;
  }
  stack_ = stack;
  return true;
}

bool program_thread::start(void (*body)(void*), void* context, std::size_t work,
                           void (*stop)(void*) noexcept) noexcept {
  if (!map_stack(work)) {
    return false;
  }
  switch (used) {
    case thread_use::none:
      return false;
    case thread_use::large_files:
      if (!an_idle_processor()) {
        return false;
      }
      break;
    case thread_use::every_file:
      break;
  }
  body_ = body;
  context_ = context;
  stop_ = stop;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    return false;
  }
  // A stack that overflows stops at the guard page rather than in other memory.
  const std::size_t page = page_size();
  if (::mprotect(stack_, page, PROT_NONE) == 0 &&
      ::pthread_attr_setstack(&attributes, static_cast<char*>(stack_) + page, stack_size_ - page) ==
          0) {
    // A new thread starts with the mask of the one that makes it.
    const fatal_signals_held held;
    const library_signals_kept kept;
    running_ = ::pthread_create(&thread_, &attributes, run, this) == 0;
  }
  ::pthread_attr_destroy(&attributes);
  if (running_) {
    started.fetch_add(1, std::memory_order_relaxed);
    ::pthread_mutex_lock(&running_lock);
    next_running_ = newest_running;
    if (newest_running != nullptr) {
      newest_running->previous_running_ = this;
    }
    newest_running = this;
    ::pthread_mutex_unlock(&running_lock);
  }
  return running_;
}

void program_thread::leave_running_list() noexcept {
  ::pthread_mutex_lock(&running_lock);
  if (previous_running_ != nullptr) {
    previous_running_->next_running_ = next_running_;
  } else {
    newest_running = next_running_;
  }
  if (next_running_ != nullptr) {
    next_running_->previous_running_ = previous_running_;
  }
  previous_running_ = next_running_ = nullptr;
  ::pthread_mutex_unlock(&running_lock);
}

void program_thread::join() noexcept {
  if (running_) {
    ::pthread_join(thread_, nullptr);
    running_ = false;
    leave_running_list();
  }
}

void end_program_threads() noexcept {
  // Every thread is asked first, so that none waits for another that is still to
  // be asked (a stage's thread and its ring's helpers wait on one another).
  ::pthread_mutex_lock(&running_lock);
  for (const program_thread* each = newest_running; each != nullptr; each = each->next_running_) {
    if (each->stop_ != nullptr) {
      each->stop_(each->context_);
    }
  }
  ::pthread_mutex_unlock(&running_lock);
  for (;;) {
    ::pthread_mutex_lock(&running_lock);
    program_thread* const newest = newest_running;
    ::pthread_mutex_unlock(&running_lock);
    if (newest == nullptr) {
      return;
    }
    newest->join();
  }
}

void program_thread::detach() noexcept {
  if (running_) {
    leave_running_list();
    ::pthread_detach(thread_);
    running_ = false;
    detached_ = true;
  }
}
