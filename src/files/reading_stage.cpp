#include "files/reading_stage.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>

#include "files/batch_texts.hpp"
#include "process/memory.hpp"
#include "process/threads.hpp"

namespace {

// The largest batch of a stage: 4,096 lines and 256 KiB of their bytes; one
// synchronisation for each.
constexpr batch_shape largest_batch{4096, std::size_t{256} << 10};

// The smallest file read on a thread of its own where threads are used for large
// files. Measured on an idle machine against one thread, each file a thread or
// none, two inputs of each size: a thread paid from 512 KiB a file on the noisy
// shape, 1 MiB on the distinct, but only from about 3.5 MiB on the repeat shape,
// whose lines are mostly copied as they stand, so that the thread's start and the
// pages of its batches cost more than its reading saves below that.
constexpr std::uint64_t least_threaded_size = std::uint64_t{4} << 20;

// What the stage's thread's own calls need of its stack (the C library's part is
// added by program_thread): it reads, parses and works out line numbers, which
// takes a block of its stack (line_number_in_file()). The deepest page of its
// stack touched, found resident when it ended, lay six pages below the top, the C
// library's records included, in the tests' runs that warned of every kind on the
// stage's thread alone (debug build, with a block of 16 KiB then; 4 KiB now).
constexpr std::size_t stage_stack = std::size_t{64} << 10;

// Copies `d` into `kept` in the pieces the line reader stores a record's date in
// (the day, then month and year together), so that each load is served by one
// store.
void keep_date(date& kept, const date& d) noexcept {
  static_assert(offsetof(date, month) + sizeof(std::int32_t) == offsetof(date, year));
  kept.day = d.day;
  std::memcpy(&kept.month, &d.month, 2 * sizeof(std::int32_t));
}

// A batch no larger than the lines of a file of `size` bytes need: every line takes
// at least fifteen bytes (ten name characters and d/m/y), and its text in write form
// at most one byte more than it takes; its run's bytes are its own. A file that
// grows while it is read is handed over in more batches.
batch_shape shape_for(std::uint64_t size) noexcept {
  constexpr std::uint64_t shortest_line = association_name_length + 5;
  const std::uint64_t lines = size / shortest_line + 1;
  return {static_cast<std::size_t>(std::min<std::uint64_t>(largest_batch.lines, lines)),
          static_cast<std::size_t>(
              std::min<std::uint64_t>(largest_batch.bytes, size + lines + least_text_room))};
}

// Who reads the batches where a stage has a thread (set_stage_turns()).
std::atomic<stage_turns> turns{stage_turns::as_they_come};

bool thread_reads() noexcept {
  switch (turns.load(std::memory_order_relaxed)) {
    case stage_turns::as_they_come:
    case stage_turns::thread_only:
      return true;
    case stage_turns::taker_only:
      return false;
  }
  return true;  // not reached: the switch names every way
}

bool taker_reads() noexcept {
  switch (turns.load(std::memory_order_relaxed)) {
    case stage_turns::as_they_come:
    case stage_turns::taker_only:
      return true;
    case stage_turns::thread_only:
      return false;
  }
  return true;  // not reached: the switch names every way
}

}  // namespace

void set_stage_turns(stage_turns who) noexcept {
  turns.store(who, std::memory_order_relaxed);
}

reading_stage::reading_stage(std::FILE* file, bool for_merge) noexcept
    : reader_(file),
      regular_size_(reader_.regular_size()),
      for_merge_(for_merge),
      may_wait_(regular_size_ < 0),
      // Before the first line, a date no line is earlier than.
      previous_{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                std::numeric_limits<std::int32_t>::min()} {
  const batch_shape shape =
      may_wait_ ? largest_batch : shape_for(static_cast<std::uint64_t>(regular_size_));
  // A file that may make a read wait is read only as far as its lines are asked
  // for, as reading it on the taker's thread would.
  const bool threadable = !may_wait_ && file_gets_thread(static_cast<std::uint64_t>(regular_size_),
                                                         least_threaded_size);
  if (threadable && map_thread_memory(shape)) {
    if (chunk_ring::suits(static_cast<std::uint64_t>(regular_size_))) {
      ring_ = &ring_storage_.emplace(reader_.input(), file, regular_size_,
                                     chunk_ring::turns{thread_reads(), taker_reads()}, for_merge_);
      if (!ring_->mapped()) {
        ring_ = nullptr;
        ring_storage_.reset();
      }
    }
    // The ring is used where a helper runs, and the stage's thread then helps
    // parse its chunks: with the stage's thread alone, the chunks' copies and
    // handovers cost more than they save.
    chunked_ = ring_ && ring_->start_helpers() > 0;
#ifdef ASSOCIATIONS_WITHOUT_READING_THREADS
    // Built to read every file on its taker's thread: mapped as where no thread may
    // start (the ring's helpers start with the stage's thread, and do not either).
    thread_.map_stack_only(stage_stack);
    threaded_ = false;
#else
    threaded_ = thread_.start(run, this, stage_stack, stop);
#endif
    return;
  }
  heap_size_ = batch_memory_size(shape);
  heap_block_ = static_cast<char*>(heap_take_or_end(heap_size_, 64));
  staging_ = batch_in(heap_block_, shape);
}

// Maps the slots' and the staging batch's memory, the staging batch first: where no
// thread runs, it is the one batch used, and the slots' memory is never touched.
bool reading_stage::map_thread_memory(batch_shape shape) noexcept {
  const std::size_t one = batch_memory_size(shape);
  mapped_size_ = one * (slot_count + 1);
  void* const mapped = ::mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    mapped_size_ = 0;
    return false;
  }
  mapped_ = static_cast<char*>(mapped);
  staging_ = batch_in(mapped_, shape);
  for (std::size_t i = 0; i < slot_count; ++i) {
    queue_.slot(i) = batch_in(mapped_ + (i + 1) * one, shape);
  }
  return true;
}

reading_stage::~reading_stage() {
  if (ring_) {
    ring_->stop();
  }
  if (threaded_) {
    queue_.close();
    thread_.join();
  }
  if (mapped_ != nullptr) {
    ::munmap(mapped_, mapped_size_);
  }
  if (heap_block_ != nullptr) {
    heap_give_back(heap_block_, heap_size_, 64);
  }
}

void reading_stage::stop(void* stage) noexcept {
  auto& self = *static_cast<reading_stage*>(stage);
  if (self.ring_) {
    self.ring_->stop();
  }
  self.queue_.close();
}

void reading_stage::run(void* stage) noexcept {
  auto& self = *static_cast<reading_stage*>(stage);
  if (self.chunked_) {
    self.ring_->work(0);
    return;
  }
  if (!thread_reads()) {
    return;
  }
  for (bool ended = false; !ended;) {
    if (!self.queue_.wait_for_free_slot()) {
      return;  // closed: nothing more is taken
    }
    ::pthread_mutex_lock(&self.reader_lock_);
    // The taker may have read the next batch, or the last, while this waited.
    staged_batch* const batch = self.reading_ended_ ? nullptr : self.queue_.free_slot();
    ended = self.reading_ended_;
    if (batch != nullptr) {
      self.fill(self.reader_, self.staging_);
      copy_batch(*batch, self.staging_);
      ended = self.reading_ended_ = batch->last;
      self.queue_.publish();
    }
    ::pthread_mutex_unlock(&self.reader_lock_);
  }
}

const staged_batch& reading_stage::next_batch() noexcept {
  if (chunked_) {
    return next_chunked_batch();
  }
  if (!threaded_) {
    // Read here and now.
    fill(reader_, staging_);
    return staging_;
  }
  // No batch ready and the thread not reading one: this thread reads it, into the
  // next slot, as the thread would have.
  if (!queue_.has_published() && taker_reads() && ::pthread_mutex_trylock(&reader_lock_) == 0) {
    if (!reading_ended_ && !queue_.has_published()) {
      staged_batch* const batch = queue_.free_slot();
      fill(reader_, *batch);
      reading_ended_ = batch->last;
      queue_.publish();
    }
    ::pthread_mutex_unlock(&reader_lock_);
  }
  return queue_.front();
}

void reading_stage::give_back() noexcept {
  if (chunked_) {
    if (!rest_reader_) {
      ring_->give_back(chunk_++);
    }
    return;
  }
  if (threaded_) {
    queue_.release();
  }
}

// Reads lines into `batch` until it is full or the reading ends. (A file whose
// reads may wait is not read further than its next line needs: a line is whole
// only once the byte after it has been read, or the data ended, which the input
// then remembers without asking the file again.) What is worked out for each
// line is what the input did as it read it: the same reads of the same reader,
// line numbers taken at the same points.
void reading_stage::fill(line_reader& reader, staged_batch& batch) noexcept {
  empty_batch(batch);
  if (!started_) {
    started_ = true;
    if (!reader.read_ahead()) {
      batch.unreadable = true;
      batch.error = reader.error();
      batch.last = true;
      return;
    }
  }
  while (batch.count < batch.line_capacity) {
    // Read straight into the line's place: the reader stores the record in pieces,
    // and copying it whole would load across them (a load that spans two stores
    // waits for both to reach the cache).
    staged_line& line = batch.lines[batch.count];
    const std::uint64_t line_offset = reader.offset();
    const int result = reader.read(line.value);
    if (reader.failed()) [[unlikely]] {
      // The line may have been cut short by the error, which is told instead.
      batch.final_result = result;
      batch.final_value = line.value;
      batch.error = reader.error();
      batch.last = true;
      return;
    }
    if (result == association_fields) {
      if (compare_associations(line.value, association_dated(previous_)) == -1 && !disorder_warned_)
          [[unlikely]] {
        disorder_warned_ = true;
        add_warning(batch, staged_warning::kind::out_of_order, reader.line_number(line_offset));
      }
      keep_date(previous_, line.value.date);
    } else if (result != association_read_end) {
      add_warning(batch, staged_warning::kind::incomplete, reader.line_number(line_offset));
    }
    if (reader.first_clamped().seen && !clamp_warned_) [[unlikely]] {
      clamp_warned_ = true;
      add_warning(batch, staged_warning::kind::clamped,
                  reader.line_number(reader.first_clamped().line_offset),
                  reader.first_clamped().value);
    }
    if (result != association_fields) {
      // The end of the data: nothing after it is read.
      batch.final_result = result;
      batch.final_value = line.value;
      batch.last = true;
      return;
    }
    ++batch.count;
    add_line_texts(reader, batch, line, for_merge_);
    if (batch.byte_capacity - batch.byte_count < least_text_room) {
      return;
    }
  }
}

void reading_stage::add_warning(staged_batch& batch, staged_warning::kind what,
                                std::uint64_t line_number, std::int32_t value) noexcept {
  batch.warnings[batch.warning_count++] = {batch.count, what, line_number, value};
}

// The next chunk's lines where they begin where the lines before ended; from the
// first that does not, the lines of the rest of the file, read a line after another.
const staged_batch& reading_stage::next_chunked_batch() noexcept {
  if (!rest_reader_) {
    for (;;) {
      chunk_lines& lines = ring_->lines_of(chunk_);
      if (boundary_ >= ring_->chunk_end(chunk_) && !ring_->data_ends_in(chunk_)) {
        // The lines before ran on past this chunk.
        ring_->give_back(chunk_++);
        continue;
      }
      if (lines.has_start && !lines.overran && lines.from == boundary_) {
        take_chunk(lines);
        return lines.batch;
      }
      break;
    }
    count_chunk_reading(true);
    ring_->parse_no_more();
    ring_blocks& blocks = rest_blocks_.emplace(*ring_, chunk_, boundary_, true);
#if !defined(ASSOCIATIONS_STDIO_TEXT)
    rest_reader_ = &rest_storage_.emplace(blocks.blocks(), ring_->file(), regular_size_, boundary_);
#else
    static_cast<void>(blocks);
#endif
  }
  fill(*rest_reader_, staging_);
  return staging_;
}

// Gives the chunk's batch the warnings fill() would have given reading its lines:
// the file's first of each kind, at the line that gave it.
void reading_stage::take_chunk(chunk_lines& lines) noexcept {
  staged_batch& batch = lines.batch;
  struct found {
    std::size_t index;
    staged_warning::kind what;
    std::uint64_t line_offset;
    std::int32_t value;
  };
  found all[3];
  std::size_t count = 0;
  if (!disorder_warned_) {
    // The first line against the last line before the chunk, then the chunk's own.
    if (batch.count > 0 &&
        compare_associations(batch.lines[0].value, association_dated(previous_)) == -1) {
      all[count++] = {0, staged_warning::kind::out_of_order, lines.from, 0};
    } else if (lines.disorder.seen) {
      all[count++] = {lines.disorder.index, staged_warning::kind::out_of_order,
                      lines.disorder.line_offset, 0};
    }
    disorder_warned_ = count > 0;
  }
  if (batch.last && batch.error == 0 && batch.final_result != association_fields &&
      batch.final_result != association_read_end) {
    all[count++] = {batch.count, staged_warning::kind::incomplete, lines.final_offset, 0};
  }
  if (!clamp_warned_ && lines.clamp.seen) {
    clamp_warned_ = true;
    all[count++] = {lines.clamp.index, staged_warning::kind::clamped, lines.clamp.line_offset,
                    lines.clamp.value};
  }
  // In the order fill() finds them: by line, and on one line by kind.
  for (std::size_t i = 1; i < count; ++i) {
    for (std::size_t j = i; j > 0; --j) {
      const found& a = all[j - 1];
      const found& b = all[j];
      if (a.index < b.index || (a.index == b.index && a.what < b.what)) {
        break;
      }
      const found earlier = b;
      all[j] = a;
      all[j - 1] = earlier;
    }
  }
  batch.warning_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    batch.warnings[batch.warning_count++] = {all[i].index, all[i].what,
                                             line_number_in_file(ring_->file(), all[i].line_offset),
                                             all[i].value};
  }
  if (batch.count > 0) {
    keep_date(previous_, batch.lines[batch.count - 1].value.date);
  }
  boundary_ = lines.stop;
  started_ = true;
  count_chunk_reading(false);
}
