// association_display.hpp - the lines exercises 3 to 5 print: the associations of a list or an
// array, one a line in one form, with the text of a long run formatted ahead on
// helper threads while the main thread writes out what is formatted, in order.
//
// The associations are cut into pieces of piece_lines. Where a run has more than a
// few, helpers start: whichever thread finds a slot free and the next piece not
// cut cuts it (for a list, walking to the piece after it) and posts it, holding
// post_lock_; the helpers claim the oldest piece posted and not claimed, format it
// into memory of their own and copy the text into the piece's slot. The main
// thread writes each piece in turn: where no helper has claimed it, it formats it
// itself, straight into the output, as it would without helpers; otherwise it
// waits for the helper's text and appends it with text_output::write_as_reserved().
// Either way the output is handed the same bytes in the same writes.
//
// Threads: the main thread calls every member function. A helper formats only the
// pieces posted, reading their nodes or elements, which nothing changes while they
// are shown, and writes its slot's text, which the main thread reads only after the
// helper has said it is done; a slot is posted again only after the main thread has
// said it wrote its piece. The helpers allocate nothing and make no call that may
// end the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "association/association.hpp"
#include "association/line_writer.hpp"
#include "io/text_stream.hpp"
#include "list/association_list.hpp"
#include "process/threads.hpp"
#include "process/waiting.hpp"

class association_display {
 public:
  // Associations a piece holds.
  static constexpr std::size_t piece_lines = 2048;
  // Pieces posted ahead of the one being written.
  static constexpr std::size_t slot_count = 8;
  // The most helpers that format pieces.
  static constexpr std::size_t most_helpers = 3;

  // Shows lines on `output`, which outlives this object, in `form`. Without
  // `main_takes_pieces`, the main thread leaves every piece to the helpers where
  // they run: for tests that must know the helpers' text was written.
  association_display(text_output& output, line_form form, bool main_takes_pieces = true) noexcept;
  // Stops the helpers and waits for them.
  ~association_display();
  association_display(const association_display&) = delete;
  association_display& operator=(const association_display&) = delete;

  // Writes a line for each association of `list`, first node first, or for each of
  // the `count` elements of `array`. When the output cannot be written, says so and
  // ends the process with exit_status::file_failure, the helpers stopped first.
  void show(association_list list) noexcept;
  void show(const association* array, std::size_t count) noexcept;

  // How many helpers a display starts where the process may run on `processors`:
  // the main thread writes, and the reader of its output needs a processor of its
  // own; all of them with thread_use::every_file.
  static std::size_t helpers_for(std::size_t processors) noexcept;

  // How many pieces displays have taken from helpers in this process so far, for
  // tests that must know the helpers formatted some. Thread-safe.
  static std::size_t pieces_from_helpers() noexcept;

 private:
  // Where a piece's associations are: a list's nodes from `node` on, or the
  // elements from `element` on.
  struct piece_place {
    association_list node = nullptr;
    const association* element = nullptr;
    std::size_t count = 0;
  };
  // What is left of what a show() shows: a list's nodes from `node` on, or the
  // `left` elements from `element` on.
  struct source {
    association_list node = nullptr;
    const association* element = nullptr;
    std::size_t left = 0;
  };
  // Where a piece's text and line starts are: a slot's, which the main thread
  // reads, or a helper's own, where it formats a piece before it copies it to
  // the piece's slot.
  struct piece_text {
    char* text = nullptr;
    std::uint32_t* starts = nullptr;
  };
  struct slot;
  struct helper;

  // The next piece of `from`, which it leaves after it; none (count 0) at its end.
  static piece_place cut_piece(source& from) noexcept;
  void show_source(source from) noexcept;
  // Writes the first `most` lines of `from` (every line, by default) with the main
  // thread's writer, and those of `place`.
  void write_here(source from, std::size_t most = SIZE_MAX) noexcept;
  void write_place(const piece_place& place) noexcept;
  // Cuts and posts the next piece where a slot is free and `source_` has one left;
  // gives whether it did. REQUIRES: post_lock_ held.
  bool post_next() noexcept;
  void start_helpers() noexcept;
  void stop_helpers() noexcept;
  // Where a write to the output has failed: stops the helpers, says so and ends
  // the process, as a line writer's caller does.
  void end_if_failed() noexcept {
    if (output_.failed()) [[unlikely]] {
      end_failed();
    }
  }
  [[noreturn]] void end_failed() noexcept;
  bool claim(std::uint64_t n) noexcept;
  void work(piece_text staging) noexcept;
  static void run(void* context) noexcept;
  // Makes every helper of the display a helper works for return: for an early end.
  static void stop(void* helper) noexcept;

  text_output& output_;
  line_writer writer_;
  const bool main_takes_pieces_;
  // The slots' records and text, mapped when helpers start; null before and where
  // none could be had.
  slot* slots_ = nullptr;
  std::size_t memory_size_ = 0;
  bool helpers_tried_ = false;
  std::size_t helpers_started_ = 0;

  // What is left to cut, and whether it has ended: under post_lock_.
  pthread_mutex_t post_lock_ = PTHREAD_MUTEX_INITIALIZER;
  source source_;
  bool source_ended_ = true;

  // Pieces posted in this display's life, claimed, and written.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> claimed_{0};
  alignas(64) std::atomic<std::uint64_t> posted_{0};
  std::atomic<bool> stopping_{false};
  // Moved when a piece is posted or a slot freed (the helpers wait on it), and
  // when a helper has formatted a piece (the main thread waits on it).
  shared_wait_word work_;
  shared_wait_word done_;

  struct helper {
    association_display* display = nullptr;
    piece_text staging;
    program_thread thread;
  };
  helper helpers_[most_helpers];
};
