/*
 * Lays out a batch's lines and bytes in one block of memory, appends runs to it, and copies a
 * filled batch into another's memory.
 */
#include "files/staged_batch.hpp"

#include <cstring>

void copy_batch(staged_batch& slot, const staged_batch& filled) noexcept {
  std::memcpy(slot.lines, filled.lines, filled.count * sizeof(staged_line));
  std::memcpy(slot.bytes, filled.bytes, filled.byte_count);
  // Keeps the slot's own pointers and capacities; the whole-record assignment would otherwise
  // leave it pointing into the memory of `filled`.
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
  // The taker steps over run_count * run_line_size bytes, so `lines` must hold whole lines.
  line.run_count = static_cast<std::uint32_t>(lines.size() / line_size);
  line.run_line_size = static_cast<std::uint16_t>(line_size);
  batch.byte_count += lines.size();
}

staged_batch batch_in(char* memory, batch_shape shape) noexcept {
  staged_batch batch;
  batch.lines = reinterpret_cast<staged_line*>(memory);
  batch.line_capacity = shape.lines;
  // Three lines take 96 bytes, rounded up to 128, where the bytes begin.
  batch.bytes = memory + batch_memory_size({shape.lines, 0});
  batch.byte_capacity = shape.bytes;
  return batch;
}
