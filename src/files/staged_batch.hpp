// staged_batch.hpp - a batch of lines as a reading stage hands them over: the whole
// lines read, the bytes that go with them, the warnings that taking them gives, and
// the read that ended the file's data; and the one layout of those bytes, which the
// stage that appends them and the input that takes them both follow.
//
// A batch's lines and bytes lie in memory its owner gives it (batch_in()); the batch
// itself is a small record of where they lie and how much of them is used.
// It belongs to one thread at a time: the stage fills it, and hands it over whole
// (spsc_queue.hpp orders the handover).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "association/association.hpp"
#include "association/line_reader.hpp"

// One whole line as the stage read it: 32 bytes, since every line crosses from one
// core to another. Its bytes (see staged_bytes) are `text_size` bytes of its text in
// write form (a merge input's; none otherwise), then its run: `run_count` lines in
// write form after it, of `run_line_size` bytes each.
struct staged_line {
  association value{};
  std::uint16_t text_size = 0;
  std::uint16_t run_line_size = 0;
  std::uint32_t run_count = 0;
};
static_assert(sizeof(staged_line) == 32);

// A warning the input gives as it takes the line `index` of a batch (the batch's
// count: its final read); each the first of its kind in the file.
struct staged_warning {
  enum class kind : unsigned char { out_of_order, incomplete, clamped };
  std::size_t index = 0;
  kind what = kind::out_of_order;
  std::uint64_t line_number = 0;  // of the line it is about
  std::int32_t clamped_value = 0;
};

// How much a batch holds: lines, and bytes for their texts and runs.
struct batch_shape {
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

struct staged_batch {
  // The lines, `count` of them used, and their bytes, `byte_count` used, in the
  // order of the lines.
  staged_line* lines = nullptr;
  std::size_t line_capacity = 0;
  std::size_t count = 0;
  char* bytes = nullptr;
  std::size_t byte_capacity = 0;
  std::size_t byte_count = 0;
  // At most one of each kind in a file, so at most three in a batch.
  staged_warning warnings[3];
  std::size_t warning_count = 0;
  // Whether this is the stage's last batch. Its final read, after its whole lines,
  // gave `final_result` (association_read_end, or fewer fields than a whole line)
  // and stored `final_value`.
  bool last = false;
  int final_result = association_read_end;
  association final_value{};
  // The error number of a read that failed (0: none). With `unreadable`, the file
  // could not be read at all and the batch holds no line; otherwise its final read
  // failed, which may have cut that line short.
  int error = 0;
  bool unreadable = false;
};

// Makes `batch` empty, to be filled anew in the memory it lies in: no lines, bytes
// or warnings, and not the last.
inline void empty_batch(staged_batch& batch) noexcept {
  batch.count = 0;
  batch.byte_count = 0;
  batch.warning_count = 0;
  batch.last = false;
  batch.final_result = association_read_end;
  batch.error = 0;
  batch.unreadable = false;
}

// The bytes that go with one line of a batch: its text in write form, and the
// first line of its run (staged_line says how many, of what size).
struct staged_bytes {
  std::string_view text;
  const char* run = nullptr;
};

// The taker's side of the layout: walks a batch's bytes line by line, in the order
// of its lines.
class staged_bytes_reader {
 public:
  staged_bytes_reader() = default;
  explicit staged_bytes_reader(const staged_batch& batch) noexcept : next_(batch.bytes) {}

  // The bytes of `line`, which is the batch's next line after those already taken.
  staged_bytes take(const staged_line& line) noexcept {
    const char* const text = next_;
    const char* const run = text + line.text_size;
    next_ = run + std::size_t{line.run_count} * line.run_line_size;
    return {{text, line.text_size}, run};
  }

 private:
  const char* next_ = nullptr;
};

// The stage's side of the layout: the bytes of the batch's newest line are
// appended after those of the lines before it, its text first, then its run.
// REQUIRES (each): `line` is the batch's newest line, and the bytes fit.
inline char* text_room(staged_batch& batch) noexcept {
  return batch.bytes + batch.byte_count;
}
inline void add_text(staged_batch& batch, staged_line& line, std::size_t size) noexcept {
  line.text_size = static_cast<std::uint16_t>(size);
  batch.byte_count += size;
}
void add_run(staged_batch& batch, staged_line& line, std::string_view lines,
             std::size_t line_size) noexcept;

// The memory a batch of `shape` lies in: its lines, then its bytes, each a whole
// number of cache lines.
constexpr std::size_t batch_memory_size(batch_shape shape) noexcept {
  constexpr std::size_t line = 64;
  return (shape.lines * sizeof(staged_line) + line - 1) / line * line +
         (shape.bytes + line - 1) / line * line;
}

// An empty batch of `shape` in the memory at `memory`, batch_memory_size(shape)
// bytes on a cache line's boundary, which it leaves as it is: every byte of it is
// written before it is read.
staged_batch batch_in(char* memory, batch_shape shape) noexcept;

// Copies what `filled` holds into `slot`, whose lines and bytes lie elsewhere: the
// lines and bytes it holds, and the rest of the record whole, but for where the
// slot's lines and bytes lie, so that no field of it can be left behind. Plain
// stores, which the release that hands the slot over orders.
void copy_batch(staged_batch& slot, const staged_batch& filled) noexcept;
