#include "process/threads.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "process/fatal_signals.hpp"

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

std::size_t page_size() noexcept {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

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

}  // namespace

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
  self.body_(self.context_);
  return nullptr;
}

bool program_thread::map_stack(std::size_t stack_size) noexcept {
  const std::size_t page = page_size();
  // Whole pages, and one more for the guard page below the stack.
  stack_size_ = (stack_size + sanitizer_stack + page - 1) / page * page + page;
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

bool program_thread::start(void (*body)(void*), void* context, std::size_t stack_size) noexcept {
  if (!map_stack(stack_size)) {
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
    running_ = ::pthread_create(&thread_, &attributes, run, this) == 0;
  }
  ::pthread_attr_destroy(&attributes);
  if (running_) {
    started.fetch_add(1, std::memory_order_relaxed);
  }
  return running_;
}

void program_thread::join() noexcept {
  if (running_) {
    ::pthread_join(thread_, nullptr);
    running_ = false;
  }
}

void program_thread::detach() noexcept {
  if (running_) {
    ::pthread_detach(thread_);
    running_ = false;
    detached_ = true;
  }
}
