#include "files/staged_batch.hpp"

#if defined(__SSE2__) && !defined(ASSOCIATIONS_PORTABLE_ONLY)
#include <emmintrin.h>
#endif

#include <cstring>

void stream_copy(void* to, const void* from, std::size_t size) noexcept {
#if defined(__SSE2__) && !defined(ASSOCIATIONS_PORTABLE_ONLY)
  auto* out = static_cast<__m128i*>(to);
  const auto* in = static_cast<const __m128i*>(from);
  for (std::size_t i = 0; i < size / sizeof(__m128i); ++i) {
    _mm_stream_si128(out + i, _mm_load_si128(in + i));
  }
  const std::size_t done = size / sizeof(__m128i) * sizeof(__m128i);
  std::memcpy(static_cast<char*>(to) + done, static_cast<const char*>(from) + done, size - done);
#else
  std::memcpy(to, from, size);
#endif
}

void copy_batch_streaming(staged_batch& slot, const staged_batch& filled) noexcept {
  stream_copy(slot.lines, filled.lines, filled.count * sizeof(staged_line));
  stream_copy(slot.bytes, filled.bytes, filled.byte_count);
  staged_batch copy = filled;
  copy.lines = slot.lines;
  copy.line_capacity = slot.line_capacity;
  copy.bytes = slot.bytes;
  copy.byte_capacity = slot.byte_capacity;
  slot = copy;
}

void add_run(staged_batch& batch, staged_line& line, std::string_view lines,
             std::size_t line_size) noexcept {
  std::memcpy(batch.bytes + batch.byte_count, lines.data(), lines.size());
  line.run_count = static_cast<std::uint32_t>(lines.size() / line_size);
  line.run_line_size = static_cast<std::uint16_t>(line_size);
  batch.byte_count += lines.size();
}

staged_batch batch_in(char* memory, batch_shape shape) noexcept {
  staged_batch batch;
  batch.lines = reinterpret_cast<staged_line*>(memory);
  batch.line_capacity = shape.lines;
  batch.bytes = memory + batch_memory_size({shape.lines, 0});
  batch.byte_capacity = shape.bytes;
  return batch;
}
