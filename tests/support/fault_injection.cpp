// fault_injection.cpp - a preloaded library that makes the k-th block read or the
// k-th block write of a named file fail, as a failing disk would, or the calls that
// put a new file in place fail, as a full, read-only or odd file system would.
//
//   ASSOCIATIONS_FAIL_READ=NAME:k   the k-th std::fread of the file NAME (the last part
//                                   of the name it was opened by) gives nothing
//   ASSOCIATIONS_FAIL_WRITE=NAME:k  the k-th std::fwrite to the file NAME writes
//                                   nothing; the streams made with fdopen (the new
//                                   merge.txt) go by the name merge.txt
// Each file is counted on its own, whichever thread reads it.
//   ASSOCIATIONS_FAIL_CALLS="name=error ..."
//       each entry fails the next call of `name` with the error number `error`
//       (0 lets that call through), for access, open, openat, fstatat, readlinkat,
//       fchown, fchmod, flistxattr, fgetxattr, fsetxattr, fremovexattr, linkat,
//       renameat2, renameat, unlinkat, fdopen, pthread_create and posix_memalign
//       (which give the error number), and std::fflush and std::fclose of a
//       stream made with fdopen
//   ASSOCIATIONS_RAISE_AFTER="name=signal ..."
//       each entry raises `signal` right after the next call of `name` (one of the
//       system calls above) returns, as a signal from outside arriving then would
//       (0 lets that call pass without one)
//   ASSOCIATIONS_NO_TMPFILE=1
//       every openat that asks for an unnamed file (O_TMPFILE) fails with
//       EOPNOTSUPP, as on a file system that has none; such a call takes no entry
//       of the two plans above, which count the other calls
//   ASSOCIATIONS_COUNT_THREADS=PATH
//       the number of threads the process started is written to PATH when it
//       exits (not when a signal ends it), so that a test can tell that a run
//       with threads did start them
//   ASSOCIATIONS_COUNT_UNJOINED=PATH
//       the number of threads started and neither joined nor detached when the
//       process exits is written to PATH, so that a test can tell that an early
//       end waited for every thread
// Besides, a descriptor that the program closes and that is not open (closed
// twice, or never opened) aborts the process: a second close could have closed a
// file opened since under the same number.
// The association files are the ".txt" files opened with std::fopen and the
// streams made with fdopen (the program's new merge.txt), but for coverage
// profiles: what the tools around the program write is left alone. The library's
// own records are guarded by one lock, since several threads read. The stream
// then reports an error through std::ferror. Any further read or write on that
// stream aborts the process: nothing may be written after a failure.
// Each call that has a form with 64-bit file offsets or times (open64, openat64,
// fstatat64, fopen64, and __fstatat64_time64 where time_t has 64 bits on a 32-bit
// machine) is caught in every form, each going on to the C library's own and
// counted under the plain call's name: the program, built with 64-bit offsets,
// calls those forms on 32-bit machines. This file is built without them, so that
// the plain names are the plain calls.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The streams of association files, each with its name and its reads and writes
// so far. Never destroyed: the coverage runtime opens and closes its profile after
// the static destructors have run.
struct stream_record {
  std::string name;
  long reads = 0;
  long writes = 0;
};
std::map<std::FILE*, stream_record>& association_streams() {
  static auto* const streams = new std::map<std::FILE*, stream_record>;
  return *streams;
}

std::mutex& records_lock() {
  static auto* const lock = new std::mutex;
  return *lock;
}

// A planned failure "NAME:k" of `variable`: the name, and k (0 for none).
struct planned_count {
  std::string name;
  long k = 0;
};

planned_count planned(const char* variable) {
  const char* value = std::getenv(variable);
  const char* colon = value == nullptr ? nullptr : std::strrchr(value, ':');
  if (colon == nullptr) {
    return {};
  }
  return {std::string(value, colon), std::atol(colon + 1)};
}

// The last part of `path`, after its last "/".
std::string last_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

bool ends_with(const char* text, const char* end) {
  const std::size_t length = std::strlen(text);
  const std::size_t end_length = std::strlen(end);
  return length >= end_length && std::strcmp(text + length - end_length, end) == 0;
}

// True for a descriptor opened on a coverage profile.
bool is_profile(int descriptor) {
  char link[64];
  char name[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = ::readlink(link, name, sizeof name - 1);
  if (length < 0) {
    return false;
  }
  name[length] = '\0';
  return ends_with(name, ".profraw");
}

std::FILE* failed_stream = nullptr;

// The streams made with fdopen: the program's new merge.txt.
std::set<std::FILE*>& made_streams() {
  static auto* const streams = new std::set<std::FILE*>;
  return *streams;
}

// One entry "name=number" of ASSOCIATIONS_FAIL_CALLS (the number an error) or of
// ASSOCIATIONS_RAISE_AFTER (a signal), and whether it was used.
struct planned_call {
  char name[16];
  int number;
  bool used;
};

// The entries of the environment variable `variable`, in order, parsed into
// `plan`; the entry after the last has an empty name.
void parse_plan(const char* variable, planned_call (&plan)[32]) {
  const char* entries = std::getenv(variable);
  std::size_t count = 0;
  for (int length = 0, number = 0;
       entries != nullptr && count + 1 < std::size(plan) &&
       std::sscanf(entries, " %15[a-z0-9_]=%d%n", plan[count].name, &number, &length) == 2;
       entries += length) {
    plan[count++].number = number;
  }
}

// The next unused entry for `name` of `plan`, now used; null when there is none.
planned_call* take_planned(planned_call* plan, const char* name) {
  for (planned_call* entry = plan; entry->name[0] != '\0'; ++entry) {
    if (!entry->used && std::strcmp(entry->name, name) == 0) {
      entry->used = true;
      return entry;
    }
  }
  return nullptr;
}

planned_call* planned_failures() {
  static planned_call plan[32] = {};
  static const bool parsed = (parse_plan("ASSOCIATIONS_FAIL_CALLS", plan), true);
  static_cast<void>(parsed);
  return plan;
}

planned_call* planned_signals() {
  static planned_call plan[32] = {};
  static const bool parsed = (parse_plan("ASSOCIATIONS_RAISE_AFTER", plan), true);
  static_cast<void>(parsed);
  return plan;
}

// Raises the signal planned for after this call of `name`, if any (0 lets the
// call pass without one), with the system call raise() makes: raise() itself
// refuses the C library's own signals.
void raise_after(const char* name) {
  if (const planned_call* entry = take_planned(planned_signals(), name);
      entry != nullptr && entry->number != 0) {
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), entry->number);
  }
}

// Whether this call of `name` is to fail; sets errno when it is.
bool fails(const char* name) {
  const planned_call* entry = take_planned(planned_failures(), name);
  if (entry == nullptr) {
    return false;
  }
  errno = entry->number;
  return entry->number != 0;
}

// Runs `call` unless this call of `name` is to fail, which gives -1; then raises
// the signal planned for after it, if any.
template <typename Call>
auto through(const char* name, Call call) -> decltype(call()) {
  if (fails(name)) {
    return -1;
  }
  const auto result = call();
  const int error = errno;
  raise_after(name);
  errno = error;
  return result;
}

// The mode argument is there only when the flags make a file.
mode_t mode_argument(int flags, std::va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);
// The status record is only passed on: one type serves every form.
using fstatat_call = int (*)(int, const char*, void*, int);

int open_through(open_call real, const char* name, int flags, mode_t mode) {
  return through("open", [&] { return real(name, flags, mode); });
}

int openat_through(openat_call real, int folder, const char* name, int flags, mode_t mode) {
  static const bool no_unnamed_files = std::getenv("ASSOCIATIONS_NO_TMPFILE") != nullptr;
  if (no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return through("openat", [&] { return real(folder, name, flags, mode); });
}

int fstatat_through(fstatat_call real, int folder, const char* name, void* status, int flags) {
  return through("fstatat", [&] { return real(folder, name, status, flags); });
}

}  // namespace

extern "C" int access(const char* name, int mode) {
  static const auto real = next<int (*)(const char*, int)>("access");
  return through("access", [&] { return real(name, mode); });
}

extern "C" int open(const char* name, int flags, ...) {
  static const auto real = next<open_call>("open");
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_through(real, name, flags, mode);
}

extern "C" int open64(const char* name, int flags, ...) {
  static const auto real = next<open_call>("open64");
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_through(real, name, flags, mode);
}

extern "C" int openat(int folder, const char* name, int flags, ...) {
  static const auto real = next<openat_call>("openat");
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_through(real, folder, name, flags, mode);
}

extern "C" int openat64(int folder, const char* name, int flags, ...) {
  static const auto real = next<openat_call>("openat64");
  std::va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return openat_through(real, folder, name, flags, mode);
}

extern "C" int fstatat(int folder, const char* name, struct stat* status, int flags) {
  static const auto real = next<fstatat_call>("fstatat");
  return fstatat_through(real, folder, name, status, flags);
}

extern "C" int fstatat64(int folder, const char* name, struct stat64* status, int flags) {
  static const auto real = next<fstatat_call>("fstatat64");
  return fstatat_through(real, folder, name, status, flags);
}

// The C library has this form only where time_t has 64 bits on a 32-bit machine;
// elsewhere nothing calls it.
extern "C" int __fstatat64_time64(int folder, const char* name, void* status, int flags) {
  static const auto real = next<fstatat_call>("__fstatat64_time64");
  return fstatat_through(real, folder, name, status, flags);
}

extern "C" ssize_t readlinkat(int folder, const char* name, char* target, std::size_t size) {
  static const auto real = next<ssize_t (*)(int, const char*, char*, std::size_t)>("readlinkat");
  return through("readlinkat", [&] { return real(folder, name, target, size); });
}

extern "C" int close(int descriptor) {
  static const auto real = next<int (*)(int)>("close");
  const int result = real(descriptor);
  if (result != 0 && errno == EBADF) {
    std::abort();
  }
  return result;
}

extern "C" int fchown(int descriptor, uid_t owner, gid_t group) {
  static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
  return through("fchown", [&] { return real(descriptor, owner, group); });
}

extern "C" int fchmod(int descriptor, mode_t mode) {
  static const auto real = next<int (*)(int, mode_t)>("fchmod");
  return through("fchmod", [&] { return real(descriptor, mode); });
}

extern "C" ssize_t flistxattr(int descriptor, char* names, std::size_t size) {
  static const auto real = next<ssize_t (*)(int, char*, std::size_t)>("flistxattr");
  return through("flistxattr", [&] { return real(descriptor, names, size); });
}

extern "C" ssize_t fgetxattr(int descriptor, const char* name, void* value, std::size_t size) {
  static const auto real = next<ssize_t (*)(int, const char*, void*, std::size_t)>("fgetxattr");
  return through("fgetxattr", [&] { return real(descriptor, name, value, size); });
}

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, std::size_t size,
                         int flags) {
  static const auto real =
      next<int (*)(int, const char*, const void*, std::size_t, int)>("fsetxattr");
  return through("fsetxattr", [&] { return real(descriptor, name, value, size, flags); });
}

extern "C" int fremovexattr(int descriptor, const char* name) {
  static const auto real = next<int (*)(int, const char*)>("fremovexattr");
  return through("fremovexattr", [&] { return real(descriptor, name); });
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return through("linkat", [&] { return real(from_folder, from, to_folder, to, flags); });
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return through("renameat2", [&] { return real(from_folder, from, to_folder, to, flags); });
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return through("renameat", [&] { return real(from_folder, from, to_folder, to); });
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return through("unlinkat", [&] { return real(folder, name, flags); });
}

// A thread that cannot be started, as when the system runs out of them: the
// program reads on its one thread instead.
std::atomic<long> threads_started{0};
std::atomic<long> threads_joined{0};

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  static const auto real = next<int (*)(void**, std::size_t, std::size_t)>("posix_memalign");
  if (fails("posix_memalign")) {
    return errno;
  }
  return real(block, alignment, size);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (fails("pthread_create")) {
    return errno;
  }
  const int made = real(thread, attributes, body, argument);
  if (made == 0) {
    ++threads_started;
  }
  return made;
}

extern "C" int pthread_join(pthread_t thread, void** result) {
  static const auto real = next<int (*)(pthread_t, void**)>("pthread_join");
  const int joined = real(thread, result);
  if (joined == 0) {
    ++threads_joined;
  }
  return joined;
}

extern "C" int pthread_detach(pthread_t thread) {
  static const auto real = next<int (*)(pthread_t)>("pthread_detach");
  const int detached = real(thread);
  if (detached == 0) {
    ++threads_joined;
  }
  return detached;
}

// Writes how many threads the process started, and how many of them were neither
// joined nor detached, where ASSOCIATIONS_COUNT_THREADS and
// ASSOCIATIONS_COUNT_UNJOINED ask, as it exits.
[[gnu::destructor]] void write_thread_count() {
  for (const auto& [name, count] :
       {std::pair{"ASSOCIATIONS_COUNT_THREADS", threads_started.load()},
        std::pair{"ASSOCIATIONS_COUNT_UNJOINED", threads_started.load() - threads_joined.load()}}) {
    if (const char* const path = std::getenv(name); path != nullptr) {
      if (std::FILE* const out = std::fopen(path, "w"); out != nullptr) {
        std::fprintf(out, "%ld\n", count);
        std::fclose(out);
      }
    }
  }
}

extern "C" int fflush(std::FILE* stream) {
  static const auto real = next<int (*)(std::FILE*)>("fflush");
  bool made = false;
  if (stream != nullptr) {
    const std::lock_guard<std::mutex> hold(records_lock());
    made = made_streams().count(stream) != 0;
  }
  if (made && fails("fflush")) {
    return EOF;
  }
  return real(stream);
}

namespace {

using fopen_call = std::FILE* (*)(const char*, const char*);

std::FILE* fopen_through(fopen_call real, const char* name, const char* mode) {
  std::FILE* stream = real(name, mode);
  if (stream != nullptr && ends_with(name, ".txt")) {
    const std::lock_guard<std::mutex> hold(records_lock());
    association_streams()[stream] = {last_part(name)};
  }
  return stream;
}

}  // namespace

extern "C" std::FILE* fopen(const char* name, const char* mode) {
  static const auto real = next<fopen_call>("fopen");
  return fopen_through(real, name, mode);
}

extern "C" std::FILE* fopen64(const char* name, const char* mode) {
  static const auto real = next<fopen_call>("fopen64");
  return fopen_through(real, name, mode);
}

extern "C" std::FILE* fdopen(int descriptor, const char* mode) {
  static const auto real = next<std::FILE* (*)(int, const char*)>("fdopen");
  if (is_profile(descriptor)) {
    return real(descriptor, mode);
  }
  if (fails("fdopen")) {
    return nullptr;
  }
  std::FILE* stream = real(descriptor, mode);
  if (stream != nullptr) {
    const std::lock_guard<std::mutex> hold(records_lock());
    association_streams()[stream] = {"merge.txt"};
    made_streams().insert(stream);
  }
  return stream;
}

extern "C" int fclose(std::FILE* stream) {
  static const auto real = next<int (*)(std::FILE*)>("fclose");
  bool made = false;
  {
    const std::lock_guard<std::mutex> hold(records_lock());
    association_streams().erase(stream);
    if (stream == failed_stream) {
      failed_stream = nullptr;  // the address may come back for another stream
    }
    made = made_streams().erase(stream) != 0;
  }
  if (made && fails("fclose")) {
    const int error = errno;
    real(stream);  // closed all the same, as the C library does
    errno = error;
    return EOF;
  }
  return real(stream);
}

// Whether this read or write (`reads` or `writes` of `stream`'s record) is the one
// `plan` says fails; records the stream as failed when it is.
bool fails_now(std::FILE* stream, long stream_record::*count, const planned_count& plan) {
  const std::lock_guard<std::mutex> hold(records_lock());
  if (stream == failed_stream) {
    std::abort();
  }
  const auto found = association_streams().find(stream);
  if (found == association_streams().end() || plan.k == 0 || found->second.name != plan.name) {
    return false;
  }
  if (++(found->second.*count) != plan.k) {
    return false;
  }
  failed_stream = stream;
  return true;
}

extern "C" std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  static const auto real =
      next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread");
  // Never destroyed: a reading thread may read on while the process exits.
  static const planned_count& plan = *new planned_count(planned("ASSOCIATIONS_FAIL_READ"));
  if (fails_now(stream, &stream_record::reads, plan)) {
    errno = EIO;
    return 0;
  }
  return real(data, size, count, stream);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream) {
  static const auto real =
      next<std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*)>("fwrite");
  static const planned_count& plan = *new planned_count(planned("ASSOCIATIONS_FAIL_WRITE"));
  if (fails_now(stream, &stream_record::writes, plan)) {
    errno = ENOSPC;
    return 0;
  }
  return real(data, size, count, stream);
}

extern "C" int ferror(std::FILE* stream) {
  // The caller reads errno right after, for the error of the read before: this
  // call leaves it as it was, even where two threads make it first at once and
  // one waits on the guard of `real` or on the lock, which may set it.
  const int error = errno;
  static const auto real = next<int (*)(std::FILE*)>("ferror");
  bool failed = false;
  {
    const std::lock_guard<std::mutex> hold(records_lock());
    failed = stream == failed_stream;
  }
  const int result = failed ? 1 : real(stream);
  errno = error;
  return result;
}
