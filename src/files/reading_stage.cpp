#include "files/reading_stage.hpp"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "association/line_writer.hpp"
#include "association/write_form_lines.hpp"
#include "process/memory.hpp"
#include "process/threads.hpp"

namespace {

// A batch is handed over once it has less room for copied lines than this, so
// that the room left is never so small that runs are cut into short pieces.
constexpr std::size_t least_run_room = std::size_t{4} << 10;

// Copies `size` bytes from `from` to `to` with stores that bypass the caches where
// the processor has them (SSE2), plainly elsewhere. Both are 16-byte aligned.
void stream_copy(void* to, const void* from, std::size_t size) noexcept {
#if defined(__SSE2__)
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

// Orders the streaming stores before the stores after it: the slot is whole before
// it is published.
void stream_fence() noexcept {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Copies `d` into `kept` in the pieces the line reader stores a record's date in
// (the day, then month and year together), so that each load is served by one
// store.
void keep_date(date& kept, const date& d) noexcept {
  static_assert(offsetof(date, month) + sizeof(std::int32_t) == offsetof(date, year));
  kept.day = d.day;
  std::memcpy(&kept.month, &d.month, 2 * sizeof(std::int32_t));
}

bool is_regular(std::FILE* file) noexcept {
  struct stat status {};
  return ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

reading_stage::reading_stage(std::FILE* file, bool for_merge) noexcept
    : reader_(file),
      for_merge_(for_merge),
      may_wait_(!is_regular(file)),
      // Before the first line, a date no line is earlier than.
      previous_{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                std::numeric_limits<std::int32_t>::min()} {
  queue_ = new (process_heap().allocate(sizeof(queue), alignof(queue))) queue;
  // A file that may make a read wait is read only as far as its lines are asked
  // for, as reading it on the taker's thread would.
  if (!may_wait_ && threads_used()) {
    staging_ =
        new (process_heap().allocate(sizeof(staged_batch), alignof(staged_batch))) staged_batch;
    threaded_ = start_thread(thread_, run, this);
  }
}

reading_stage::~reading_stage() {
  if (threaded_) {
    queue_->close();
    thread_.join();
  }
  queue_->~queue();
  process_heap().deallocate(queue_, sizeof(queue), alignof(queue));
  if (staging_ != nullptr) {
    staging_->~staged_batch();
    process_heap().deallocate(staging_, sizeof(staged_batch), alignof(staged_batch));
  }
}

void reading_stage::run(void* stage) noexcept {
  auto& self = *static_cast<reading_stage*>(stage);
  for (;;) {
    staged_batch* const batch = self.queue_->slot_to_fill();
    if (batch == nullptr) {
      return;  // closed: nothing more is taken
    }
    self.fill(*self.staging_);
    hand_over(*batch, *self.staging_);
    const bool last = batch->last;
    self.queue_->publish();
    if (last) {
      return;
    }
  }
}

// Copies what `filled` holds into `slot` with streaming stores, which go to memory
// without taking the slot's cache lines from the core that read them last: stores
// into memory another core has just read wait for it to give the lines up, which
// cost more than the copy.
void reading_stage::hand_over(staged_batch& slot, const staged_batch& filled) noexcept {
  stream_copy(slot.lines, filled.lines, filled.count * sizeof(staged_line));
  stream_copy(slot.bytes, filled.bytes, filled.byte_count);
  slot.count = filled.count;
  slot.byte_count = filled.byte_count;
  std::copy_n(filled.warnings, filled.warning_count, slot.warnings);
  slot.warning_count = filled.warning_count;
  slot.last = filled.last;
  slot.final_result = filled.final_result;
  slot.final_value = filled.final_value;
  slot.error = filled.error;
  slot.unreadable = filled.unreadable;
  stream_fence();
}

const staged_batch& reading_stage::next_batch() noexcept {
  if (!threaded_) {
    // Read here and now, into the one slot in use.
    staged_batch* const batch = queue_->slot_to_fill();
    fill(*batch);
    queue_->publish();
  }
  return queue_->front();
}

void reading_stage::give_back() noexcept {
  queue_->release();
}

// Reads lines into `batch` until it is full, the reading ends, or, for a file whose
// reads may wait, the bytes read so far are used up. What is worked out for each
// line is what input_file did as it read it: the same reads of the same reader,
// line numbers taken at the same points.
void reading_stage::fill(staged_batch& batch) noexcept {
  batch.count = 0;
  batch.byte_count = 0;
  batch.warning_count = 0;
  batch.last = false;
  batch.final_result = association_read_end;
  batch.error = 0;
  batch.unreadable = false;
  if (!started_) {
    started_ = true;
    if (!reader_.read_ahead()) {
      batch.unreadable = true;
      batch.error = reader_.error();
      batch.last = true;
      return;
    }
  }
  while (batch.count < staged_batch::line_capacity) {
    // Read straight into the line's place: the reader stores the record in pieces,
    // and copying it whole would load across them (a load that spans two stores
    // waits for both to reach the cache).
    staged_line& line = batch.lines[batch.count];
    const std::uint64_t line_offset = reader_.offset();
    const int result = reader_.read(line.value);
    if (reader_.failed()) [[unlikely]] {
      // The line may have been cut short by the error, which is told instead.
      batch.final_result = result;
      batch.final_value = line.value;
      batch.error = reader_.error();
      batch.last = true;
      return;
    }
    if (result == association_fields) {
      if (compare_associations(line.value, association_dated(previous_)) == -1 && !disorder_warned_)
          [[unlikely]] {
        disorder_warned_ = true;
        add_warning(batch, staged_warning::kind::out_of_order, line_offset);
      }
      keep_date(previous_, line.value.date);
    } else if (result != association_read_end) {
      add_warning(batch, staged_warning::kind::incomplete, line_offset);
    }
    if (reader_.first_clamped().seen && !clamp_warned_) [[unlikely]] {
      clamp_warned_ = true;
      add_warning(batch, staged_warning::kind::clamped, reader_.first_clamped().line_offset,
                  reader_.first_clamped().value);
    }
    if (result != association_fields) {
      // The end of the data: nothing after it is read.
      batch.final_result = result;
      batch.final_value = line.value;
      batch.last = true;
      return;
    }
    ++batch.count;
    write_texts(batch, line);
    if (staged_batch::byte_capacity - batch.byte_count < least_run_room) {
      return;
    }
    if (may_wait_ && reader_.buffered_size() == 0) {
      return;  // the next read may wait: what is read is handed over first
    }
  }
}

void reading_stage::add_warning(staged_batch& batch, staged_warning::kind what,
                                std::uint64_t line_offset, std::int32_t value) noexcept {
  batch.warnings[batch.warning_count++] = {batch.count, what, reader_.line_number(line_offset),
                                           value};
}

// Writes `line` in write form, for a merge input, then copies the lines in write
// form that follow it, as many whole ones as the batch has room for; the rest are
// read as lines of their own.
void reading_stage::write_texts(staged_batch& batch, staged_line& line) noexcept {
  static_assert(least_run_room >= longest_line + 16);
  line.text_size = 0;
  if (for_merge_) {
    char* const text = batch.bytes + batch.byte_count;
    // A line that is its own write form is copied, not written anew.
    const std::string_view own = line_in_write_form(reader_);
    if (!own.empty()) {
      static_assert(least_run_room >= 32 && text_input_padding >= 32);
      std::memcpy(text, own.data(), 32);
      line.text_size = static_cast<std::uint16_t>(own.size());
    } else {
      line.text_size = static_cast<std::uint16_t>(put_file_line(text, line.value) - text);
    }
    batch.byte_count += line.text_size;
  }
  line.run_count = 0;
  line.run_line_size = 0;
  const write_form_run run = lines_in_write_form(reader_);
  if (run.bytes.empty()) {
    return;
  }
  const std::size_t room = staged_batch::byte_capacity - batch.byte_count;
  const std::size_t count = std::min(run.bytes.size(), room) / run.line_size;
  const std::string_view taken = take_lines(reader_, run, count);
  std::memcpy(batch.bytes + batch.byte_count, taken.data(), taken.size());
  line.run_count = static_cast<std::uint32_t>(count);
  line.run_line_size = static_cast<std::uint16_t>(run.line_size);
  batch.byte_count += taken.size();
}
