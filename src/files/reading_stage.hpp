// reading_stage.hpp - an association file read ahead, on a thread of its own, in
// batches of lines that each carry what taking the line must say.
//
// The stage runs a line_reader over the file. For each line it works out what the
// input warns about (its kinds, and the line numbers they name) and the bytes that
// go with it (batch_texts.hpp), and hands the lines over in batches
// (staged_batch.hpp), a few at a time, through an spsc_queue; the thread that takes
// them acts on each line when it takes it, so that what the program prints, and in
// what order, does not depend on the threads.
//
// A regular file large enough that a thread pays for its start (threads.hpp says
// which files get one) has a thread, a queue of four batches and a batch its thread
// fills before copying it into the queue, each as large as the file's lines need, up
// to 4,096 lines and 256 KiB. Their memory is mapped for any file of that size,
// threads or not, and where no thread runs (threads not used, or no thread or
// memory for it could be had) one of them is the batch the stage reads into when
// asked; so an address-space limit falls at the same point with threads and
// without. A smaller file, or one that is not regular (a read may wait for input the
// taker would never ask for), is read a batch at a time when one is asked for, into
// one batch no larger than its lines need.
//
// A file large enough (chunk_ring::suits()) is read in chunks whose lines several threads parse at
// once, this stage's thread among them (chunk_ring.hpp); the stage hands over each chunk's lines as
// a batch, with the warnings reading them one line after another would have given, or, from the
// first chunk whose lines do not begin where those before ended, reads on a line after another
// itself. Its ring is mapped for any such file, threads or not, and used where one of its threads
// runs.
//
// Reading stops after the file's last line, a line that does not read whole, or a
// read that fails; which of them, and the error number, come with the last batch as
// its final read.
//
// Where the taker finds no batch ready and the stage's thread is not reading one (it
// has not been given a core, on a busy machine, or has not started yet), the taker
// reads the next batch itself rather than wait for the thread: a stage is never
// slower than reading on the taker's thread alone.
//
// Threads: the thread that owns the object (the taker) calls every member function.
// The reader and the warning state are touched by the stage's thread, or by the
// taker when it reads a batch itself, only while holding reader_lock_; the queue
// orders each batch's handover. The stage's thread allocates nothing and makes no
// call that may end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <pthread.h>

#include "association/association.hpp"
#include "association/line_reader.hpp"
#include "files/chunk_ring.hpp"
#include "files/staged_batch.hpp"
#include "process/spsc_queue.hpp"
#include "process/threads.hpp"

// For tests, which run each way: who reads a stage's batches where it has a thread.
enum class stage_turns {
  // The thread, and the taker where it finds no batch ready and the thread not
  // reading one (the program's way).
  as_they_come,
  // The thread alone: the taker always waits for it.
  thread_only,
  // The taker alone: the thread ends as it starts.
  taker_only,
};
// Sets who reads from now on. REQUIRES: no stage is reading. The program never
// calls it.
void set_stage_turns(stage_turns who) noexcept;

class reading_stage {
 public:
  // Reads `file`, which stays open while this object lives and is read through
  // nothing else, with each line's text in write form where `for_merge`. Starts its
  // thread, where it has one. When the memory for the one batch a stage without a
  // thread needs cannot be had, ends the process with exit_status::out_of_memory.
  reading_stage(std::FILE* file, bool for_merge) noexcept;
  // Stops the thread, which reads no further, and waits for it.
  ~reading_stage();
  reading_stage(const reading_stage&) = delete;
  reading_stage& operator=(const reading_stage&) = delete;

  // The next batch, waiting for it, or reading it where the stage has no thread.
  // REQUIRES: the batch before was given back, and was not the last.
  const staged_batch& next_batch() noexcept;

  // Gives back the batch next_batch() gave; it must no longer be used.
  void give_back() noexcept;

  // The file's size when it was opened, where it is a regular file; -1 for any other.
  std::int64_t regular_size() const noexcept { return regular_size_; }

 private:
  static constexpr std::size_t slot_count = 4;
  using queue = spsc_queue<staged_batch, slot_count>;

  bool map_thread_memory(batch_shape shape) noexcept;
  static void run(void* stage) noexcept;
  // Makes the thread return, reading no further: for an early end, on the taker.
  static void stop(void* stage) noexcept;
  void fill(line_reader& reader, staged_batch& batch) noexcept;
  void add_warning(staged_batch& batch, staged_warning::kind what, std::uint64_t line_number,
                   std::int32_t value = 0) noexcept;
  const staged_batch& next_chunked_batch() noexcept;
  void take_chunk(chunk_lines& lines) noexcept;

  // What the reading thread writes as it reads, on cache lines of its own: a line
  // that another thread reads while this one writes it moves between their cores
  // at every write. The taker's side begins at queue_ on a line of its own, and
  // since the object's size is a whole number of lines, what an owner keeps after
  // it does too.
  alignas(64) line_reader reader_;
  const std::int64_t regular_size_;
  const bool for_merge_;
  // Whether a read may wait for input (the file is not a regular one): the file is
  // then read on the taker's thread alone, as far as its lines are asked for.
  const bool may_wait_;
  bool started_ = false;
  // The date of the last whole line, which the next must not be earlier than.
  date previous_;
  bool disorder_warned_ = false;
  bool clamp_warned_ = false;
  // Where the thread fills each batch before handing it over, in memory no other
  // thread reads; without a thread, the batch read into when one is asked for.
  staged_batch staging_;
  // Whether the last batch has been read, by either thread. GUARDED_BY reader_lock_.
  bool reading_ended_ = false;
  // Held by whichever thread reads a batch. Not needed where there is no thread.
  pthread_mutex_t reader_lock_ = PTHREAD_MUTEX_INITIALIZER;
  alignas(64) queue queue_;
  // The memory mapped for a thread's batches, or the heap block of the one batch of
  // a stage without one.
  char* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  char* heap_block_ = nullptr;
  std::size_t heap_size_ = 0;
  // A file read in chunks parsed on several threads (chunk_ring.hpp), where it is
  // large enough: the ring, mapped for any such file, threads or not; where its
  // threads run, the chunk being taken, where the next line begins, and the reader
  // of the rest of the file where chunks' lines no longer fit.
  // Each lies in a std::optional and is reached through a pointer that the
  // optional's emplace() gave, so that no access checks it (a build with the C++
  // library's assertions would link the library for the check's failure).
  std::optional<chunk_ring> ring_storage_;
  chunk_ring* ring_ = nullptr;
  bool chunked_ = false;
  std::uint64_t chunk_ = 0;
  std::uint64_t boundary_ = 0;
  std::optional<ring_blocks> rest_blocks_;
  std::optional<line_reader> rest_storage_;
  line_reader* rest_reader_ = nullptr;
  program_thread thread_;
  bool threaded_ = false;
};
