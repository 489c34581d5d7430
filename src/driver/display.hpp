// display.hpp - the lines exercises 3 to 5 print: the associations of a list or an
// array, one a line in one form, with the text of a long run formatted ahead on
// helper threads while the main thread writes out what is formatted, in order.
//
// The associations are cut into pieces of piece_lines. The main thread posts up to
// slot_count pieces ahead (for a list, walking to each piece's first node), and
// writes each piece in turn: where no helper has claimed it, it formats it itself,
// straight into the output, as it would without helpers; otherwise it waits for the
// helper's text and appends it with text_output::write_as_reserved(). Either way
// the output is handed the same bytes in the same writes.
//
// Threads: the main thread calls every member function. A helper formats only the
// pieces posted to it, reading their nodes or elements, which nothing changes while
// they are shown, and writing its slot's text, which the main thread reads only
// after the helper has said it is done. The helpers allocate nothing and make no
// call that may end the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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
  // Where a piece's text and line starts are: a slot's, which the main thread
  // reads, or a helper's own, where it formats a piece before it streams it to
  // the piece's slot.
  struct piece_text {
    char* text = nullptr;
    std::uint32_t* starts = nullptr;
  };
  struct slot;
  struct helper;

  template <typename Next>
  void show_pieces(Next next_piece) noexcept;
  void start_helpers() noexcept;
  void stop_helpers() noexcept;
  void end_if_failed() noexcept;
  bool claim(std::uint64_t n) noexcept;
  void work(piece_text staging) noexcept;
  static void run(void* context) noexcept;

  text_output& output_;
  line_writer writer_;
  const bool main_takes_pieces_;
  // The slots' records and text, mapped when helpers start; null before and where
  // none could be had.
  slot* slots_ = nullptr;
  std::size_t memory_size_ = 0;
  bool helpers_tried_ = false;
  std::size_t helpers_started_ = 0;

  // Pieces posted in this display's life, claimed, and written.
  std::uint64_t written_ = 0;
  alignas(64) std::atomic<std::uint64_t> claimed_{0};
  alignas(64) std::atomic<std::uint64_t> posted_{0};
  std::atomic<bool> stopping_{false};
  // Moved when a piece is posted (the helpers wait on it) and when a helper has
  // formatted one (the main thread waits on it).
  shared_wait_word work_;
  shared_wait_word done_;

  struct helper {
    association_display* display = nullptr;
    piece_text staging;
    program_thread thread;
  };
  helper helpers_[most_helpers];
};
