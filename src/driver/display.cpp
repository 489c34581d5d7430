// Display: pieces posted in order, claimed in order by whichever thread comes
// first, and written in order by the main thread.
#include "driver/display.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <new>

#include "files/staged_batch.hpp"
#include "process/diagnostics.hpp"
#include "process/exit_status.hpp"

namespace {

// A helper formats text and calls nothing deep.
constexpr std::size_t helper_stack = std::size_t{64} << 10;

// Room for a piece's text: every line may touch line_room bytes from its start.
constexpr std::size_t piece_text_size = association_display::piece_lines * line_room;
constexpr std::size_t piece_starts_size = association_display::piece_lines * sizeof(std::uint32_t);
constexpr std::size_t piece_size = piece_text_size + piece_starts_size;
static_assert(piece_text_size % 64 == 0 && piece_starts_size % 64 == 0);

std::atomic<std::size_t> helper_pieces{0};

std::size_t whole_pages(std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

// A piece's place, written by the main thread before it posts the piece; its text
// and where its lines start, written by the helper that claimed it before it sets
// `done`.
struct association_display::slot {
  piece_place place;
  std::atomic<std::uint64_t> done{0};  // n + 1 once piece n's text is written
  std::size_t size = 0;
  char* text = nullptr;
  std::uint32_t* starts = nullptr;
};

association_display::association_display(text_output& output, line_form form,
                                         bool main_takes_pieces) noexcept
    : output_(output), writer_(output, form), main_takes_pieces_(main_takes_pieces) {
  for (helper& each : helpers_) {
    each.display = this;
  }
}

association_display::~association_display() {
  stop_helpers();
  for (std::size_t i = 0; i < slot_count && slots_ != nullptr; ++i) {
    slots_[i].~slot();
  }
  if (slots_ != nullptr) {
    ::munmap(slots_, memory_size_);
  }
}

std::size_t association_display::helpers_for(std::size_t processors) noexcept {
  if (threads_used() == thread_use::every_file) {
    return most_helpers;
  }
  return processors >= 6 ? most_helpers : processors >= 4 ? 2 : 0;
}

std::size_t association_display::pieces_from_helpers() noexcept {
  return helper_pieces.load(std::memory_order_relaxed);
}

void association_display::show(association_list list) noexcept {
  show_pieces([&list]() noexcept {
    piece_place place{list, nullptr, 0};
    while (place.count < piece_lines && list_is_empty(list) == 0) {
      list = list_rest(list);
      ++place.count;
    }
    return place;
  });
}

void association_display::show(const association* array, std::size_t count) noexcept {
  std::size_t at = 0;
  show_pieces([&]() noexcept {
    const std::size_t size = count - at < piece_lines ? count - at : piece_lines;
    const piece_place place{nullptr, array + at, size};
    at += size;
    return place;
  });
}

// Posts pieces while slots are free, and writes the oldest: formatted here where no
// helper has claimed it, else the helper's text. The memory and the helpers are
// set up once a run has more pieces than a few (then with threads or without, so
// that what is mapped is the same either way).
template <typename Next>
void association_display::show_pieces(Next next_piece) noexcept {
  piece_place places[slot_count];
  std::uint64_t posted = written_;
  bool more = true;
  const std::uint64_t first = written_;
  const auto post_ahead = [&]() noexcept {
    while (more && posted - written_ < slot_count) {
      const piece_place place = next_piece();
      if (place.count == 0) {
        more = false;
        return;
      }
      places[posted % slot_count] = place;
      if (slots_ != nullptr) {
        slots_[posted % slot_count].place = place;
        posted_.store(posted + 1, std::memory_order_release);
        work_.advance_waking_one();
      }
      ++posted;
    }
  };
  post_ahead();
  const std::uint64_t wanted = threads_used() == thread_use::every_file ? 2 : 3;
  if (!helpers_tried_ && posted - first >= wanted) {
    helpers_tried_ = true;
    start_helpers();
    if (slots_ != nullptr) {
      for (std::uint64_t n = written_; n < posted; ++n) {
        slots_[n % slot_count].place = places[n % slot_count];
      }
      claimed_.store(written_, std::memory_order_relaxed);
      posted_.store(posted, std::memory_order_release);
      work_.advance();
    }
  }
  while (written_ < posted) {
    const std::uint64_t n = written_;
    const piece_place& place = places[n % slot_count];
    if (claim(n)) {
      association_list node = place.node;
      for (std::size_t i = 0; i < place.count; ++i) {
        if (place.element != nullptr) {
          writer_.write(place.element[i]);
        } else {
          writer_.write(list_first(node));
          node = list_rest(node);
        }
      }
    } else {
      slot& s = slots_[n % slot_count];
      for (;;) {
        const std::uint32_t seen = done_.load(std::memory_order_acquire);
        if (s.done.load(std::memory_order_acquire) == n + 1) {
          break;
        }
        done_.wait_past(seen, true);
      }
      output_.write_as_reserved({s.text, s.size}, s.starts, place.count, line_room);
      helper_pieces.fetch_add(1, std::memory_order_relaxed);
    }
    end_if_failed();
    written_ = n + 1;
    post_ahead();
  }
}

// Claims piece `n` for the main thread, where no helper has: always where no
// helper runs.
bool association_display::claim(std::uint64_t n) noexcept {
  if (helpers_started_ == 0) {
    return true;
  }
  if (!main_takes_pieces_) {
    return false;
  }
  std::uint64_t unclaimed = n;
  return claimed_.compare_exchange_strong(unclaimed, n + 1, std::memory_order_acq_rel);
}

void association_display::start_helpers() noexcept {
  const std::size_t records = whole_pages(slot_count * sizeof(slot));
  const std::size_t size = records + (slot_count + most_helpers) * piece_size;
  void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    return;
  }
  memory_size_ = size;
  slots_ = static_cast<slot*>(mapped);
  char* const texts = static_cast<char*>(mapped) + records;
  for (std::size_t i = 0; i < slot_count; ++i) {
    new (slots_ + i) slot;
    slots_[i].text = texts + i * piece_size;
    slots_[i].starts = reinterpret_cast<std::uint32_t*>(slots_[i].text + piece_text_size);
  }
  for (std::size_t i = 0; i < most_helpers; ++i) {
    char* const own = texts + (slot_count + i) * piece_size;
    helpers_[i].staging = {own, reinterpret_cast<std::uint32_t*>(own + piece_text_size)};
  }
  const std::size_t wanted = helpers_for(usable_processors());
  for (std::size_t i = 0; i < most_helpers; ++i) {
    if (i < wanted) {
      helpers_started_ += helpers_[i].thread.start(run, &helpers_[i], helper_stack) ? 1 : 0;
    } else {
      helpers_[i].thread.map_stack_only(helper_stack);
    }
  }
}

void association_display::stop_helpers() noexcept {
  if (helpers_started_ == 0) {
    return;
  }
  stopping_.store(true, std::memory_order_seq_cst);
  work_.advance();
  for (helper& each : helpers_) {
    each.thread.join();
  }
  helpers_started_ = 0;
}

void association_display::end_if_failed() noexcept {
  if (output_.failed()) {
    stop_helpers();
    report_output_error(output_.error());
    end_process(exit_status::file_failure);
  }
}

void association_display::run(void* context) noexcept {
  const helper& self = *static_cast<const helper*>(context);
  self.display->work(self.staging);
}

// Claims the oldest piece posted and not claimed, formats it into `staging` and
// streams it into its slot (stores into the slot's lines, which the main thread
// read last, would wait for its core to give them up), and says so; sleeps where
// there is none, until a piece is posted or the helpers stop.
void association_display::work(piece_text staging) noexcept {
  line_text text(writer_.form());
  for (;;) {
    const std::uint32_t seen = work_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    std::uint64_t n = claimed_.load(std::memory_order_relaxed);
    if (n >= posted_.load(std::memory_order_acquire)) {
      work_.wait_past(seen, false);
      continue;
    }
    if (!claimed_.compare_exchange_strong(n, n + 1, std::memory_order_acq_rel)) {
      continue;
    }
    slot& s = slots_[n % slot_count];
    const piece_place place = s.place;
    std::size_t size = 0;
    association_list node = place.node;
    for (std::size_t i = 0; i < place.count; ++i) {
      staging.starts[i] = static_cast<std::uint32_t>(size);
      const association& a = place.element != nullptr ? place.element[i] : node->value;
      size = static_cast<std::size_t>(text.put(staging.text + size, a) - staging.text);
      if (place.element == nullptr) {
        node = node->next;
      }
    }
    stream_copy(s.text, staging.text, size);
    stream_copy(s.starts, staging.starts, place.count * sizeof(std::uint32_t));
    order_streamed_stores();
    s.size = size;
    s.done.store(n + 1, std::memory_order_release);
    done_.advance();
  }
}
