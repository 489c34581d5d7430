#include "files/chunk_ring.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "association/line_reader.hpp"
#include "files/batch_texts.hpp"
#include "process/memory.hpp"
#include "process/spsc_queue.hpp"

namespace {

// The smallest file read in chunks: four times the size from which a file gets a
// stage's thread. Measured only on files of 45 and 90 MiB (docs/performance.md),
// where chunks gained on two shapes of three; where the line lies below that is
// not known.
constexpr std::uint64_t least_chunked_size = std::uint64_t{16} << 20;

// What a helper's own calls need of its stack: it reads, copies and parses; it
// works out no line number.
constexpr std::size_t helper_stack = std::size_t{64} << 10;

// A chunk takes whole blocks of its input, so that no block is split between two.
static_assert(chunk_ring::chunk_size % text_block_size == 0);

// What the parse of a chunk may hold: the lines that begin in it and in the chunk
// after, each at least fifteen bytes (ten name characters and d/m/y), and their
// bytes, at most one more than each line's (its text in write form, or the line
// itself in a run).
constexpr std::size_t parsed_span = 2 * chunk_ring::chunk_size;
constexpr batch_shape parse_shape{
    parsed_span / (association_name_length + 5) + 2,
    parsed_span + parsed_span / (association_name_length + 5) + 2 + least_text_room};

constexpr bool is_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr date earliest_date{std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::min()};

std::atomic<std::size_t> chunks_used{0};
std::atomic<std::size_t> times_read_on{0};

}  // namespace

chunk_reading_counts chunk_readings() noexcept {
  return {chunks_used.load(std::memory_order_relaxed),
          times_read_on.load(std::memory_order_relaxed)};
}

void count_chunk_reading(bool read_on) noexcept {
  (read_on ? times_read_on : chunks_used).fetch_add(1, std::memory_order_relaxed);
}

struct chunk_ring::slot {
  // The chunk's bytes, with the NUL and the padding after them: `size` of them, from
  // `offset` in the file. Where the data ends in the chunk, `data_end`; where a
  // read failed, its error number, and where the bytes that read gave begin.
  char* bytes = nullptr;
  std::uint64_t offset = 0;
  std::size_t size = 0;
  bool data_end = false;
  int error = 0;
  std::size_t error_at = 0;
  // The last byte of the chunk before (a line end before the first chunk).
  char byte_before = '\n';
  chunk_lines lines;
  // n + 1 once the parse of chunk n, which this slot holds, has ended.
  std::atomic<std::uint64_t> parsed{0};
};

bool chunk_ring::suits(std::uint64_t size) noexcept {
#if defined(ASSOCIATIONS_STDIO_TEXT)
  // The build that reads lines with std::fscanf reads them from the file itself.
  static_cast<void>(size);
  return false;
#else
  return size >= least_chunked_size ||
         (threads_used() == thread_use::every_file && size > chunk_size);
#endif
}

chunk_ring::chunk_ring(text_input& input, std::FILE* file, std::int64_t regular_size, turns who,
                       bool for_merge) noexcept
    : input_(input), file_(file), regular_size_(regular_size), who_(who), for_merge_(for_merge) {
  // Each chunk takes two whole reads of the input.
  assert(input.block_size() == text_block_size);
  const std::size_t records = whole_pages(slot_count * sizeof(slot));
  const std::size_t staging = whole_pages(batch_memory_size(parse_shape));
  // Each slot: its chunk's bytes, then its parse's lines, each on pages of their own.
  const std::size_t chunk_bytes_size = whole_pages(chunk_size + 1 + text_input_padding);
  const std::size_t slot_memory_size = chunk_bytes_size + staging;
  memory_size_ = records + slot_count * slot_memory_size + parser_count * staging;
  void* const mapped = ::mmap(nullptr, memory_size_, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    memory_size_ = 0;
    return;
  }
  memory_ = static_cast<char*>(mapped);
  slots_ = reinterpret_cast<slot*>(memory_);
  for (std::size_t i = 0; i < slot_count; ++i) {
    slot& s = *new (slots_ + i) slot;
    char* const own = memory_ + records + i * slot_memory_size;
    s.bytes = own;
    s.lines.batch = batch_in(own + chunk_bytes_size, parse_shape);
  }
  char* const staging_memory = memory_ + records + slot_count * slot_memory_size;
  for (std::size_t i = 0; i < parser_count; ++i) {
    staging_[i] = batch_in(staging_memory + i * staging, parse_shape);
  }
  for (std::size_t i = 0; i < most_helpers; ++i) {
    helpers_[i].ring = this;
    helpers_[i].parser = i + 1;
  }
}

chunk_ring::~chunk_ring() {
  stop();
  for (helper& each : helpers_) {
    each.thread.join();
  }
  if (memory_ != nullptr) {
    for (std::size_t i = 0; i < slot_count; ++i) {
      slots_[i].~slot();
    }
    ::munmap(memory_, memory_size_);
  }
}

std::size_t chunk_ring::start_helpers() noexcept {
  const std::size_t wanted = helpers_for(usable_processors());
  std::size_t started = 0;
  for (std::size_t i = 0; i < most_helpers; ++i) {
    // The stacks of all are mapped, whether they run or not.
    if (i < wanted) {
      started += helpers_[i].thread.start(run, &helpers_[i], helper_stack, stop_helper) ? 1 : 0;
    } else {
      helpers_[i].thread.map_stack_only(helper_stack);
    }
  }
  return started;
}

std::size_t chunk_ring::helpers_for(std::size_t processors) noexcept {
#ifdef ASSOCIATIONS_WITHOUT_CHUNK_HELPERS
  // Built without the ring's helpers (or without reading threads, which they start
  // with): the ring is never used.
  static_cast<void>(processors);
  return 0;
#endif
  if (threads_used() == thread_use::every_file) {
    return most_helpers;
  }
  // Three for the merge, then two for each ring's stage and helper.
  return processors >= 7 ? most_helpers : processors >= 5 ? 1 : 0;
}

void chunk_ring::stop_helper(void* context) noexcept {
  static_cast<const helper*>(context)->ring->stop();
}

void chunk_ring::run(void* context) noexcept {
  const helper& self = *static_cast<const helper*>(context);
  self.ring->work(self.parser);
}

void chunk_ring::stop() noexcept {
  stopping_.store(true, std::memory_order_seq_cst);
  progress_.advance();
  work_.advance();
}

chunk_ring::slot& chunk_ring::slot_of(std::uint64_t n) const noexcept {
  return slots_[n % slot_count];
}

// Claims chunk `n` for its parse, where it is the oldest not claimed and chunks are
// still parsed; gives whether it did. The claim is counted in parsing_ first, so
// that parse_no_more() either sees it or is seen.
bool chunk_ring::claim(std::uint64_t n) noexcept {
  parsing_.fetch_add(1, std::memory_order_seq_cst);
  std::uint64_t unclaimed = n;
  if (!parse_no_more_.load(std::memory_order_seq_cst) &&
      claimed_.compare_exchange_strong(unclaimed, n + 1, std::memory_order_acq_rel)) {
    return true;
  }
  parsing_.fetch_sub(1, std::memory_order_release);
  progress_.advance();
  return false;
}

// Reads the next chunk, where it is at most `most`, its place is free and the data
// has not ended, after any other thread's read: gives whether it read one. (A
// thread that gave up while another held the lock, and then slept, could sleep
// through the state it would have read on: the holder moves nothing where it
// reads nothing.) Where
// `parser` names this thread, then claims it and parses it, while its bytes are
// still in this processor's caches.
bool chunk_ring::read_next(std::uint64_t most, std::size_t parser) noexcept {
  ::pthread_mutex_lock(&read_lock_);
  const std::uint64_t n = read_.load(std::memory_order_relaxed);
  const bool reads = !ended_ && n <= most &&
                     n < given_back_.load(std::memory_order_acquire) + slot_count &&
                     !stopping_.load(std::memory_order_relaxed);
  if (reads) {
    slot& s = slot_of(n);
    s.offset = input_.offset();
    s.size = 0;
    s.data_end = false;
    s.byte_before = last_byte_;
    // A read that failed before the chunk gave it bytes it still holds.
    s.error = input_.error();
    s.error_at = 0;
    // Whole blocks straight into the chunk, with the reads the input would make
    // into its own: the ring is its only reader, so it never holds bytes itself.
    while (s.size < chunk_size) {
      const std::size_t before = s.size;
      s.size += input_.read_block_into(s.bytes + s.size);
      if (s.error == 0 && input_.failed()) {
        s.error = input_.error();
        s.error_at = before;
      }
      if (s.size - before < input_.block_size()) {
        s.data_end = true;
        break;
      }
    }
    std::memset(s.bytes + s.size, 0, 1 + text_input_padding);
    if (s.size > 0) {
      last_byte_ = s.bytes[s.size - 1];
    }
    ended_ = s.data_end;
    read_.store(n + 1, std::memory_order_release);
  }
  ::pthread_mutex_unlock(&read_lock_);
  if (reads) {
    progress_.advance();
    work_.advance_waking_one();
    // The chunk this thread read, not the newest: another may have been read since,
    // by a thread whose writes this one has not seen.
    if (parser != no_parser && claim(n)) {
      parse(n, parser);
    }
  }
  return reads;
}

// Waits until chunk `n` is read, reading it where need be; false where the ring
// stopped first.
bool chunk_ring::wait_read(std::uint64_t n) noexcept {
  for (;;) {
    const std::uint32_t seen = progress_.load(std::memory_order_acquire);
    if (read_.load(std::memory_order_acquire) > n) {
      return true;
    }
    if (stopping_.load(std::memory_order_acquire)) {
      return false;
    }
    if (!read_next(n, no_parser)) {
      progress_.wait_past(seen, true);
    }
  }
}

// Where the parse of chunk `n` begins: the file's start for the first; for any
// other, the first byte after a line end, not white space, from the chunk's start
// on (the byte before it included); no_start where the chunk holds none.
std::uint64_t chunk_ring::start_of(std::uint64_t n) const noexcept {
  const slot& s = slot_of(n);
  if (n == 0) {
    return s.offset;
  }
  const char* const end = s.bytes + s.size;
  const char* p = s.byte_before == '\n' ? s.bytes : nullptr;
  if (p == nullptr) {
    p = static_cast<const char*>(std::memchr(s.bytes, '\n', s.size));
    if (p == nullptr) {
      return no_start;
    }
  }
  while (p != end && is_space(*p)) {
    ++p;
  }
  return p == end ? no_start : s.offset + static_cast<std::uint64_t>(p - s.bytes);
}

void chunk_ring::work(std::size_t parser) noexcept {
  for (;;) {
    // The count first, then the stop: a stop that comes between the two has moved
    // the count past `seen`, so that the wait below cannot sleep through it.
    const std::uint32_t seen = work_.load(std::memory_order_acquire);
    if (!who_.helpers || stopping_.load(std::memory_order_acquire)) {
      return;
    }
    const std::uint64_t n = claimed_.load(std::memory_order_acquire);
    // The oldest chunk read and not claimed, where the chunk after it can be read;
    // else the next chunk, where its place is free.
    if (!parse_no_more_.load(std::memory_order_acquire) &&
        n < read_.load(std::memory_order_acquire) &&
        n + 1 < given_back_.load(std::memory_order_acquire) + slot_count) {
      if (claim(n)) {
        parse(n, parser);
      }
      continue;
    }
    // The chunk after the one read must be readable for the parse. Once chunks are
    // parsed no more, the taker reads them alone, as it needs them.
    const std::uint64_t most = given_back_.load(std::memory_order_acquire) + slot_count - 2;
    if (parse_no_more_.load(std::memory_order_acquire) || !read_next(most, parser)) {
      work_.wait_past(seen, false);
    }
  }
}

chunk_lines& chunk_ring::lines_of(std::uint64_t n) noexcept {
  slot& s = slot_of(n);
  for (;;) {
    const std::uint32_t seen = progress_.load(std::memory_order_acquire);
    if (s.parsed.load(std::memory_order_acquire) == n + 1) {
      return s.lines;
    }
    if (!who_.taker) {
      // Left to the helpers.
    } else if (read_.load(std::memory_order_acquire) > n) {
      if (claimed_.load(std::memory_order_acquire) == n && claim(n)) {
        parse(n, taker);
        return s.lines;
      }
    } else if (read_next(n, taker)) {
      continue;
    }
    progress_.wait_past(seen, true);
  }
}

std::uint64_t chunk_ring::chunk_offset(std::uint64_t n) const noexcept {
  return slot_of(n).offset;
}

std::uint64_t chunk_ring::chunk_end(std::uint64_t n) const noexcept {
  return slot_of(n).offset + slot_of(n).size;
}

bool chunk_ring::data_ends_in(std::uint64_t n) const noexcept {
  return slot_of(n).data_end;
}

void chunk_ring::give_back(std::uint64_t n) noexcept {
  given_back_.store(n + 1, std::memory_order_release);
  progress_.advance();
  work_.advance_waking_one();
}

void chunk_ring::parse_no_more() noexcept {
  parse_no_more_.store(true, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t seen = progress_.load(std::memory_order_acquire);
    if (parsing_.load(std::memory_order_seq_cst) == 0) {
      return;
    }
    progress_.wait_past(seen, true);
  }
}

// Parses chunk `n`, claimed by this thread (`parser`), into the thread's staging
// batch, then copies it into the chunk's, as reading_stage::fill() reads: the
// same reads of a reader over the same bytes, the warnings found at the same
// points, but for the file's first of each kind, which the taker decides.
void chunk_ring::parse(std::uint64_t n, std::size_t parser) noexcept {
  slot& s = slot_of(n);
  chunk_lines& out = s.lines;
  staged_batch& batch = staging_[parser];
  empty_batch(batch);
  out.disorder = {};
  out.clamp = {};
  out.overran = false;
  out.from = start_of(n);
  out.stop = out.from;
  out.has_start = out.from != no_start;
#if !defined(ASSOCIATIONS_STDIO_TEXT)
  if (out.has_start) {
    const std::uint64_t end = s.offset + s.size;
    ring_blocks blocks(*this, n, out.from, false);
    line_reader reader(blocks.blocks(), file_, regular_size_, out.from);
    // Where the next chunk's parse begins, once this one has read into it. Where
    // the next chunk has no place to begin, this parse reads through it: to the
    // data's end where it ends there, and otherwise past it, which fails.
    std::uint64_t next_start = no_start;
    bool next_known = s.data_end;
    date previous = earliest_date;
    // Gives false where the ring stopped while the next chunk was awaited.
    const auto learn_next_start = [&] {
      if (!next_known && reader.offset() >= end) {
        if (!wait_read(n + 1)) {
          return false;
        }
        next_known = true;
        next_start = start_of(n + 1);
      }
      return true;
    };
    bool readable = true;
    if (n == 0 && !reader.read_ahead()) {
      batch.unreadable = true;
      batch.error = reader.error();
      batch.last = true;
      readable = false;
    }
    while (readable) {
      const std::uint64_t line_offset = reader.offset();
      if (!learn_next_start()) {
        out.overran = true;
        break;
      }
      if (line_offset >= next_start) {
        out.stop = line_offset;
        break;
      }
      staged_line& line = batch.lines[batch.count];
      const int result = reader.read(line.value);
      if (blocks.overran()) {
        out.overran = true;
        out.stop = line_offset;
        break;
      }
      if (reader.failed()) {
        batch.final_result = result;
        batch.final_value = line.value;
        batch.error = reader.error();
        batch.last = true;
        out.final_offset = line_offset;
        break;
      }
      if (result == association_fields) {
        if (compare_associations(line.value, association_dated(previous)) == -1 &&
            !out.disorder.seen) {
          out.disorder = {true, batch.count, line_offset, 0};
        }
        previous = line.value.date;
      }
      if (reader.first_clamped().seen && !out.clamp.seen) {
        out.clamp = {true, batch.count, reader.first_clamped().line_offset,
                     reader.first_clamped().value};
      }
      if (result != association_fields) {
        batch.final_result = result;
        batch.final_value = line.value;
        batch.last = true;
        out.final_offset = line_offset;
        break;
      }
      ++batch.count;
      if (!learn_next_start()) {
        out.overran = true;
        break;
      }
      const std::uint64_t after = reader.offset();
      add_line_texts(reader, batch, line, for_merge_,
                     after < next_start ? static_cast<std::size_t>(
                                              std::min<std::uint64_t>(next_start - after, SIZE_MAX))
                                        : 0);
      // The shape holds the most lines and bytes a parse can give, with room for the
      // next line's.
      assert(batch.count < batch.line_capacity &&
             batch.byte_count + least_text_room <= batch.byte_capacity);
    }
  }
#endif
  copy_batch(out.batch, batch);
  s.parsed.store(n + 1, std::memory_order_release);
  parsing_.fetch_sub(1, std::memory_order_release);
  progress_.advance();
}

ring_blocks::ring_blocks(chunk_ring& ring, std::uint64_t n, std::uint64_t offset,
                         bool to_the_end) noexcept
    : ring_(ring),
      n_(n),
      last_(to_the_end ? std::numeric_limits<std::uint64_t>::max() : n + 1),
      next_(static_cast<std::size_t>(offset - ring.slot_of(n).offset)),
      to_the_end_(to_the_end) {}

text_blocks::block ring_blocks::next(void* blocks) noexcept {
  return static_cast<ring_blocks*>(blocks)->next_block();
}

text_blocks::block ring_blocks::next_block() noexcept {
  for (;;) {
    const chunk_ring::slot& s = ring_.slot_of(n_);
    if (s.error == 0 || next_ < s.error_at) {
      const std::size_t end = s.error == 0 ? s.size : s.error_at;
      if (next_ < end) {
        const text_blocks::block given{s.bytes + next_, end - next_, 0};
        next_ = end;
        return given;
      }
    }
    if (s.error != 0 && !failed_part_given_) {
      // The bytes of the read that failed, if any, with its error.
      failed_part_given_ = true;
      const std::size_t from = std::max(next_, s.error_at);
      next_ = s.size;
      return {s.bytes + from, s.size - from, s.error};
    }
    if (s.data_end) {
      return {};
    }
    if (n_ == last_) {
      overran_ = true;
      return {};
    }
    if (to_the_end_) {
      ring_.give_back(n_);
    }
    ++n_;
    next_ = 0;
    failed_part_given_ = false;
    if (!ring_.wait_read(n_)) {
      overran_ = true;
      return {};
    }
  }
}
