// reading_stage.hpp - an association file read ahead, on a thread of its own, in
// batches of lines that each carry what taking the line must say.
//
// The stage runs a line_reader over the file. For each line it works out what
// input_file warns about (its kinds, and the line numbers they name) and, for a
// merge input, writes the line in write form and copies the lines in write form
// that follow it, so that the merge only moves bytes. It hands the lines
// over in batches, a few at a time, through an spsc_queue; the thread that takes
// them acts on each line when it takes it, so that what the program prints, and in
// what order, does not depend on the threads. Without a thread of its own (threads
// not used, or none could be started), or for a file that is not a regular one
// (which may make a read wait for input that the taker would never ask for), the
// stage reads a batch when it is asked for one.
//
// Reading stops after the file's last line, a line that does not read whole, or a
// read that fails; which of them, and the error number, come with the last batch as
// its final read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "association/association.hpp"
#include "association/line_reader.hpp"
#include "process/spsc_queue.hpp"

// One whole line as the stage read it: 32 bytes, since every line crosses from
// one core to another.
struct staged_line {
  association value{};
  // For a merge input, the line's text in write form (put_file_line()), then, for
  // any input, the lines in write form that come after it
  // (lines_in_write_form()), copied: `run_count` lines of
  // `run_line_size` bytes. They lie one after another in the batch's bytes, in the
  // order of the lines.
  std::uint16_t text_size = 0;
  std::uint16_t run_line_size = 0;
  std::uint32_t run_count = 0;
};
static_assert(sizeof(staged_line) == 32);

// A warning input_file gives as it takes the line `index` of a batch (the batch's
// count: its final read); each the first of its kind in the file.
struct staged_warning {
  enum class kind : unsigned char { out_of_order, incomplete, clamped };
  std::size_t index = 0;
  kind what = kind::out_of_order;
  std::uint64_t line_number = 0;  // of the line it is about
  std::int32_t clamped_value = 0;
};

struct staged_batch {
  static constexpr std::size_t line_capacity = 4096;
  static constexpr std::size_t byte_capacity = std::size_t{256} << 10;

  alignas(64) staged_line lines[line_capacity];
  std::size_t count = 0;
  alignas(64) char bytes[byte_capacity];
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

class reading_stage {
 public:
  // Reads `file`, which stays open while this object lives and is read through
  // nothing else, with each line's text in write form where `for_merge`. Starts its
  // thread, where it has one. When the memory for its batches cannot be had, ends
  // the process with exit_status::out_of_memory.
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

 private:
  using queue = spsc_queue<staged_batch, 4>;

  static void run(void* stage) noexcept;
  void fill(staged_batch& batch) noexcept;
  static void hand_over(staged_batch& slot, const staged_batch& filled) noexcept;
  void add_warning(staged_batch& batch, staged_warning::kind what, std::uint64_t line_offset,
                   std::int32_t value = 0) noexcept;
  void write_texts(staged_batch& batch, staged_line& line) noexcept;

  // What the reading thread writes as it reads, on cache lines of its own: a line
  // that another thread reads while this one writes it moves between their cores
  // at every write. The taker's side begins at queue_ on a line of its own, and
  // since the object's size is a whole number of lines, what an owner keeps after
  // it does too.
  alignas(64) line_reader reader_;
  const bool for_merge_;
  // Whether a read may wait for input: a batch is then handed over as soon as the
  // bytes read so far are used up.
  const bool may_wait_;
  bool started_ = false;
  // The date of the last whole line, which the next must not be earlier than.
  date previous_;
  bool disorder_warned_ = false;
  bool clamp_warned_ = false;
  alignas(64) queue* queue_ = nullptr;
  // Where the thread fills each batch before handing it over, in memory no other
  // thread reads.
  staged_batch* staging_ = nullptr;
  std::thread thread_;
  bool threaded_ = false;
};
