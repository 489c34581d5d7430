// fault_injection.cpp - a preloaded library that makes the k-th block read or the
// k-th block write of a file fail, as a failing disk would.
//
//   ASSOCIATIONS_FAIL_READ=k   the k-th std::fread of an association file gives nothing
//   ASSOCIATIONS_FAIL_WRITE=k  the k-th std::fwrite to an association file writes nothing
// The association files are the ".txt" files opened with std::fopen and the
// streams made with fdopen (the program's new merge.txt), but for coverage
// profiles: what the tools around the program write is left alone. The stream
// then reports an error through std::ferror. Any further read or write on that
// stream aborts the process: nothing may be written after a failure.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

long limit(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atol(value);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The streams of association files. Never destroyed: the coverage runtime opens
// and closes its profile after the static destructors have run.
std::set<std::FILE*>& association_streams() {
  static auto* const streams = new std::set<std::FILE*>;
  return *streams;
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

long reads = 0;
long writes = 0;
std::FILE* failed_stream = nullptr;

}  // namespace

extern "C" std::FILE* fopen(const char* name, const char* mode) {
  static const auto real = next<std::FILE* (*)(const char*, const char*)>("fopen");
  std::FILE* stream = real(name, mode);
  if (stream != nullptr && ends_with(name, ".txt")) {
    association_streams().insert(stream);
  }
  return stream;
}

extern "C" std::FILE* fdopen(int descriptor, const char* mode) {
  static const auto real = next<std::FILE* (*)(int, const char*)>("fdopen");
  std::FILE* stream = real(descriptor, mode);
  if (stream != nullptr && !is_profile(descriptor)) {
    association_streams().insert(stream);
  }
  return stream;
}

extern "C" int fclose(std::FILE* stream) {
  static const auto real = next<int (*)(std::FILE*)>("fclose");
  association_streams().erase(stream);
  if (stream == failed_stream) {
    failed_stream = nullptr;  // the address may come back for another stream
  }
  return real(stream);
}

extern "C" std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  static const auto real =
      next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread");
  static const long fail_at = limit("ASSOCIATIONS_FAIL_READ");
  if (stream == failed_stream) {
    std::abort();
  }
  if (association_streams().count(stream) != 0 && ++reads == fail_at) {
    failed_stream = stream;
    errno = EIO;
    return 0;
  }
  return real(data, size, count, stream);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                              std::FILE* stream) {
  static const auto real =
      next<std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*)>("fwrite");
  static const long fail_at = limit("ASSOCIATIONS_FAIL_WRITE");
  if (stream == failed_stream) {
    std::abort();
  }
  if (association_streams().count(stream) != 0 && ++writes == fail_at) {
    failed_stream = stream;
    errno = ENOSPC;
    return 0;
  }
  return real(data, size, count, stream);
}

extern "C" int ferror(std::FILE* stream) {
  static const auto real = next<int (*)(std::FILE*)>("ferror");
  return stream == failed_stream ? 1 : real(stream);
}
