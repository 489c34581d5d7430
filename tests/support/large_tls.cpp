// large_tls.cpp - a preloaded library that holds LARGE_TLS_BYTES of static TLS, as
// a profiler's or an allocator's may: the C library puts it on every thread's stack.
#include <cstddef>

namespace {

// Aligned as a cache line, as such TLS often is: what is counted of it is its size.
alignas(64) thread_local char held[LARGE_TLS_BYTES];

}  // namespace

// Touches the TLS, so that it is kept.
extern "C" char* associations_large_tls(std::size_t at) {
  return &held[at % sizeof held];
}
