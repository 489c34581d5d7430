// chunk_ring.hpp - a large regular file read in chunks, in order, with the lines of
// several chunks parsed at once on threads of their own.
//
// The file is read through one text_input, a chunk (two of its blocks) at a time,
// by whichever thread finds the next chunk's place in the ring free, holding
// read_lock_: so the file is read with the same calls, of the same sizes, in the
// same order, as by one thread reading it through that input. The thread that read
// a chunk claims it for its parse where it is the oldest not claimed, so that the
// chunk's bytes are still in its caches; a chunk read and not claimed is claimed
// by a helper, or by the taker where it needs it.
//
// The parse of a chunk (a line_reader over its bytes) begins where a line most
// likely begins, the first character after a line end that is not white space (for
// the first chunk, the file's start), and reads lines until one begins at or past
// the place the next chunk's parse begins at, reading on into the next chunk for
// the line it ends in. It fills a staging batch of its thread's own, then copies
// it into the chunk's memory (copy_batch()). Where a line begins is known
// for sure only by reading every line before it; the taker (reading_stage) uses a
// chunk's lines where they begin where the lines before them ended, and otherwise
// reads on a line after another itself (ring_blocks to the end): either way the
// lines are those one reader gives reading the file from its start.
//
// Threads: the taker (the thread that owns the object) calls every member function
// but work(), which the helpers and the stage's thread run. A chunk's bytes are
// written by the thread that reads it, its lines by the thread that claimed it,
// each before it is marked read or parsed, and read by the others only after. The
// helpers allocate nothing and make no call that may end the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <pthread.h>

#include "association/association.hpp"
#include "files/staged_batch.hpp"
#include "io/text_stream.hpp"
#include "process/threads.hpp"
#include "process/waiting.hpp"

// The first of a kind of warning among a chunk's lines: the line `index` of its
// batch, which begins at `line_offset`.
struct found_warning {
  bool seen = false;
  std::size_t index = 0;
  std::uint64_t line_offset = 0;
  std::int32_t value = 0;  // a clamped number's
};

// What the parse of a chunk found.
struct chunk_lines {
  // The whole lines read, with their bytes; where the data ended among them, the
  // final read (last, final_result, final_value, error, unreadable). Its warnings
  // are left to the taker, which alone knows which are the file's first.
  staged_batch batch;
  // Whether the chunk has a place where its parse began, and where its first line
  // begins there; where the line after its last begins (where the data did not end
  // in them).
  bool has_start = false;
  std::uint64_t from = 0;
  std::uint64_t stop = 0;
  // A line ran on past the chunk after it: its lines are not to be used.
  bool overran = false;
  // The first line dated earlier than the one before it in the chunk, and the first
  // number stored clamped, of the reads that did not fail; where the final read
  // began.
  found_warning disorder;
  found_warning clamp;
  std::uint64_t final_offset = 0;
};

// How the takers of rings have read, in this process so far: the chunks whose
// parsed lines they used, and the times they read on a line after another. For
// tests that must know that a file was read the way they say. Thread-safe.
struct chunk_reading_counts {
  std::size_t chunks_used = 0;
  std::size_t read_on = 0;
};
chunk_reading_counts chunk_readings() noexcept;
void count_chunk_reading(bool read_on) noexcept;

class chunk_ring;

// The bytes of a ring's chunks, as a text_input takes them, from a place in chunk
// `n` on: for the parse of a chunk, as far as the end of the chunk after it; for the
// taker's own reading (`to_the_end`), to the end of the data, each chunk given back
// as it is passed. Belongs to the thread that reads through it.
class ring_blocks {
 public:
  ring_blocks(chunk_ring& ring, std::uint64_t n, std::uint64_t offset, bool to_the_end) noexcept;
  ring_blocks(const ring_blocks&) = delete;
  ring_blocks& operator=(const ring_blocks&) = delete;
  // The blocks, for a text_input; this object must outlive it.
  text_blocks blocks() noexcept { return {next, this}; }
  // Whether a block past the end of the chunk after the first was asked for (or the
  // ring stopped while one was awaited): the bytes were then said to end where they
  // do not, so that the line read then is not to be used.
  bool overran() const noexcept { return overran_; }

 private:
  static text_blocks::block next(void* blocks) noexcept;
  text_blocks::block next_block() noexcept;

  chunk_ring& ring_;
  std::uint64_t n_;
  std::uint64_t last_;  // the last chunk it may give
  std::size_t next_;    // of chunk n_'s bytes
  const bool to_the_end_;
  bool failed_part_given_ = false;
  bool overran_ = false;
};

class chunk_ring {
 public:
  // The bytes of a chunk: two blocks of the input, each read whole.
  static constexpr std::size_t chunk_size = 2 * text_block_size;
  // The most threads that parse beside the taker and the stage's own thread.
  static constexpr std::size_t most_helpers = 2;
  // Every thread that may parse: the stage's, the helpers and the taker (the last).
  static constexpr std::size_t parser_count = most_helpers + 2;

  // Whether a regular file of `size` bytes is read in chunks where threads can
  // parse them: large enough that the threads' start and the chunks' pages pay;
  // with thread_use::every_file, any file of more than one chunk.
  static bool suits(std::uint64_t size) noexcept;

  // Who reads and parses chunks: the threads that help, and the taker where it
  // finds a chunk it needs not claimed (set_stage_turns()).
  struct turns {
    bool helpers = true;
    bool taker = true;
  };

  // Reads through `input` (of `file`, a regular file of `regular_size` bytes),
  // whose every read this object makes, with each line's text in write form where
  // `for_merge`. Maps its memory; mapped() tells whether it could be had.
  chunk_ring(text_input& input, std::FILE* file, std::int64_t regular_size, turns who,
             bool for_merge) noexcept;
  // Stops the helpers, which parse and read no further, and waits for them.
  ~chunk_ring();
  chunk_ring(const chunk_ring&) = delete;
  chunk_ring& operator=(const chunk_ring&) = delete;

  bool mapped() const noexcept { return memory_ != nullptr; }

  // Maps the stacks of the helpers, and starts them where threads are used, the
  // process may run on enough processors (helpers_for()) and a processor is idle
  // for each. Gives how many started. REQUIRES: mapped(); called once.
  std::size_t start_helpers() noexcept;

  // How many helpers a ring starts where the process may run on `processors`:
  // the run keeps the main thread and two stages busy while it merges, and a ring
  // pays only with a helper beside its stage (on fewer processors its threads take
  // turns with those it should help); all of them with thread_use::every_file.
  static std::size_t helpers_for(std::size_t processors) noexcept;

  // What a thread that helps does until stop(): reads chunks and parses them.
  // `parser` (below parser_count - 1) names the thread, a different one for each:
  // the stage's own thread is 0, the helpers follow.
  void work(std::size_t parser) noexcept;

  // Stops every work(), and every wait for a chunk to be read.
  void stop() noexcept;

  // The taker: chunk `n`'s lines, reading and parsing it where no other thread has;
  // waits while another does. Its batch is the taker's to add warnings to.
  // REQUIRES: the chunks before it were given back, the data did not end before it,
  // and parse_no_more() was not called.
  chunk_lines& lines_of(std::uint64_t n) noexcept;
  // Where chunk `n` lies in the file, and whether the data ends in it. REQUIRES: it
  // was read (lines_of(n) was called), and not given back.
  std::uint64_t chunk_offset(std::uint64_t n) const noexcept;
  std::uint64_t chunk_end(std::uint64_t n) const noexcept;
  bool data_ends_in(std::uint64_t n) const noexcept;
  // Gives chunk `n` back; its lines and bytes must no longer be used. REQUIRES: it
  // is the oldest not given back.
  void give_back(std::uint64_t n) noexcept;

  // Stops the parsing of chunks, and the helpers' reading of them, for the taker to
  // read lines a line after another (ring_blocks to the end), reading each chunk
  // itself as it needs it; waits for every parse begun to end.
  void parse_no_more() noexcept;

  std::FILE* file() const noexcept { return file_; }
  std::int64_t regular_size() const noexcept { return regular_size_; }

 private:
  friend class ring_blocks;
  struct slot;
  static constexpr std::size_t slot_count = most_helpers + 4;

  slot& slot_of(std::uint64_t n) const noexcept;
  static constexpr std::size_t taker = parser_count - 1;
  static constexpr std::size_t no_parser = parser_count;
  bool claim(std::uint64_t n) noexcept;
  bool read_next(std::uint64_t most, std::size_t parser) noexcept;
  bool wait_read(std::uint64_t n) noexcept;
  void parse(std::uint64_t n, std::size_t parser) noexcept;
  static constexpr std::uint64_t no_start = UINT64_MAX;
  std::uint64_t start_of(std::uint64_t n) const noexcept;
  static void run(void* ring) noexcept;
  // Stops the ring a helper works for: for an early end.
  static void stop_helper(void* helper) noexcept;

  text_input& input_;
  std::FILE* const file_;
  const std::int64_t regular_size_;
  const turns who_;
  const bool for_merge_;
  char* memory_ = nullptr;
  std::size_t memory_size_ = 0;
  slot* slots_ = nullptr;
  // Where each thread that parses writes a chunk's lines before copying them into
  // the chunk's own memory, which another thread read last: in memory no other
  // thread touches.
  staged_batch staging_[parser_count];

  // Held by whichever thread reads a chunk; input_ and the fields after it are
  // touched under it alone.
  pthread_mutex_t read_lock_ = PTHREAD_MUTEX_INITIALIZER;
  bool ended_ = false;
  char last_byte_ = '\n';
  // Chunks [0, read_) are read, [0, claimed_) claimed for their parse, [0,
  // given_back_) given back; `parsing_` parses are under way or about to begin;
  // progress_ moves at each change, and work_, which the threads that read and
  // parse sleep on when they find nothing to do, at each that may give them some:
  // a chunk read or a place given back (waking one of them, since any one can take
  // it on and looks for more before it sleeps again), and the stop (waking all).
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> given_back_{0};
  std::atomic<std::uint32_t> parsing_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> parse_no_more_{false};
  shared_wait_word progress_;
  shared_wait_word work_;

  struct helper {
    chunk_ring* ring;
    std::size_t parser;
    program_thread thread;
  };
  helper helpers_[most_helpers];
};
