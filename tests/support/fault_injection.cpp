// fault_injection.cpp - a preloaded library that makes the k-th block read or the
// k-th block write of a file fail, as a failing disk would.
//
//   ASSOCIATIONS_FAIL_READ=k   the k-th std::fread of the process gives nothing
//   ASSOCIATIONS_FAIL_WRITE=k  the k-th std::fwrite to a file other than standard
//                              output or standard error writes nothing
// The stream then reports an error through std::ferror. Any further read or write
// on that stream aborts the process: nothing may be written after a failure.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long limit(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atol(value);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

long reads = 0;
long writes = 0;
std::FILE* failed_stream = nullptr;

}  // namespace

extern "C" std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream) {
  static const auto real =
      next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread");
  static const long fail_at = limit("ASSOCIATIONS_FAIL_READ");
  if (stream == failed_stream) {
    std::abort();
  }
  if (++reads == fail_at) {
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
  if (stream != stdout && stream != stderr && ++writes == fail_at) {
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
