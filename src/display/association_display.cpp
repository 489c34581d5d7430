// Display: pieces cut and posted in order by whichever thread finds a slot free,
// claimed in order by whichever thread comes first, and written in order by the
// main thread.
#include "display/association_display.hpp"

#include <cstring>
#include <new>

#include "process/diagnostics.hpp"
#include "process/exit_status.hpp"
#include "process/memory.hpp"

namespace {

// What a helper's own calls need of its stack: it formats text and calls nothing
// deep (two pages below the top touched, the C library's records included).
constexpr std::size_t helper_stack = std::size_t{64} << 10;

// Room for a piece's text: every line may touch line_room bytes from its start.
constexpr std::size_t piece_text_size = association_display::piece_lines * line_room;
constexpr std::size_t piece_starts_size = association_display::piece_lines * sizeof(std::uint32_t);
constexpr std::size_t piece_size = piece_text_size + piece_starts_size;
static_assert(piece_text_size % 64 == 0 && piece_starts_size % 64 == 0);

std::atomic<std::size_t> helper_pieces{0};

}  // namespace

// A piece's place, written by the thread that cut the piece before it posts it; its
// text and where its lines start, written by the helper that claimed it before it
// sets `done`.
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
    system_pages().give_back(system_pages().context, slots_, memory_size_, alignof(slot));
  }
}

std::size_t association_display::helpers_for(std::size_t processors) noexcept {
#ifdef ASSOCIATIONS_WITHOUT_DISPLAY_HELPERS
  // Built without the display's helpers: the main thread formats every piece.
  static_cast<void>(processors);
  return 0;
#endif
  if (threads_used() == thread_use::every_file) {
    return most_helpers;
  }
  return processors >= 6 ? most_helpers : processors >= 4 ? 2 : 0;
}

std::size_t association_display::pieces_from_helpers() noexcept {
  return helper_pieces.load(std::memory_order_relaxed);
}

void association_display::show(association_list list) noexcept {
  show_source({list, nullptr, 0});
}

void association_display::show(const association* array, std::size_t count) noexcept {
  show_source({nullptr, array, count});
}

association_display::piece_place association_display::cut_piece(source& from) noexcept {
  if (from.element != nullptr) {
    const std::size_t count = from.left < piece_lines ? from.left : piece_lines;
    const piece_place place{nullptr, from.element, count};
    from.element += count;
    from.left -= count;
    return place;
  }
  piece_place place{from.node, nullptr, 0};
  while (place.count < piece_lines && list_is_empty(from.node) == 0) {
    from.node = list_rest(from.node);
    ++place.count;
  }
  return place;
}

void association_display::write_place(const piece_place& place) noexcept {
  write_here({place.node, place.element, place.count}, place.count);
}

void association_display::write_here(source from, std::size_t most) noexcept {
  if (from.element != nullptr) {
    const std::size_t count = from.left < most ? from.left : most;
    for (std::size_t i = 0; i < count; ++i) {
      writer_.write(from.element[i]);
      end_if_failed();
    }
    return;
  }
  for (std::size_t i = 0; i < most && list_is_empty(from.node) == 0; ++i) {
    writer_.write(list_first(from.node));
    end_if_failed();
    from.node = list_rest(from.node);
  }
}

// Writes the pieces of `from` in order: formatted here where no helper has claimed
// one, else the helper's text. The memory and the helpers are set up once a run
// has more pieces than a few (then with threads or without, so that what is mapped
// is the same either way); without helpers, every line is formatted here.
void association_display::show_source(source from) noexcept {
  if (!helpers_tried_) {
    const std::size_t wanted = threads_used() == thread_use::every_file ? 2 : 3;
    piece_place first[3];
    std::size_t cut = 0;
    source rest = from;
    while (cut < wanted && (first[cut] = cut_piece(rest)).count != 0) {
      ++cut;
    }
    if (cut < wanted) {
      write_here(from);
      return;
    }
    helpers_tried_ = true;
    start_helpers();
    if (helpers_started_ == 0) {
      write_here(from);
      return;
    }
    const std::uint64_t posted = posted_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < cut; ++i) {
      slots_[(posted + i) % slot_count].place = first[i];
    }
    from = rest;
    ::pthread_mutex_lock(&post_lock_);
    posted_.store(posted + cut, std::memory_order_release);
  } else if (helpers_started_ == 0) {
    write_here(from);
    return;
  } else {
    ::pthread_mutex_lock(&post_lock_);
  }
  source_ = from;
  source_ended_ = false;
  ::pthread_mutex_unlock(&post_lock_);
  work_.advance();
  for (;;) {
    const std::uint64_t n = written_.load(std::memory_order_relaxed);
    if (posted_.load(std::memory_order_acquire) <= n) {
      ::pthread_mutex_lock(&post_lock_);
      const bool posted = posted_.load(std::memory_order_relaxed) > n || post_next();
      ::pthread_mutex_unlock(&post_lock_);
      if (!posted) {
        return;
      }
    }
    slot& s = slots_[n % slot_count];
    if (claim(n)) {
      write_place(s.place);
    } else {
      for (;;) {
        const std::uint32_t seen = done_.load(std::memory_order_acquire);
        if (s.done.load(std::memory_order_acquire) == n + 1) {
          break;
        }
        done_.wait_past(seen, true);
      }
      output_.write_as_reserved({s.text, s.size}, s.starts, s.place.count, line_room);
      helper_pieces.fetch_add(1, std::memory_order_relaxed);
      end_if_failed();
    }
    written_.store(n + 1, std::memory_order_release);
    // Its slot is free: a helper may cut the next piece into it.
    work_.advance_waking_one();
  }
}

bool association_display::post_next() noexcept {
  const std::uint64_t posted = posted_.load(std::memory_order_relaxed);
  if (source_ended_ || posted >= written_.load(std::memory_order_acquire) + slot_count) {
    return false;
  }
  const piece_place place = cut_piece(source_);
  if (place.count == 0) {
    source_ended_ = true;
    return false;
  }
  slots_[posted % slot_count].place = place;
  posted_.store(posted + 1, std::memory_order_release);
  work_.advance_waking_one();
  return true;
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
  // The slots' records, then on cache lines of their own each slot's and each
  // helper's text and line starts.
  const std::size_t records = (slot_count * sizeof(slot) + 63) / 64 * 64;
  const std::size_t size = records + (slot_count + most_helpers) * piece_size;
  void* const mapped = system_pages().take(system_pages().context, size, alignof(slot));
  if (mapped == nullptr) {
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
      helpers_started_ += helpers_[i].thread.start(run, &helpers_[i], helper_stack, stop) ? 1 : 0;
    } else {
      helpers_[i].thread.map_stack_only(helper_stack);
    }
  }
}

void association_display::stop(void* helper) noexcept {
  association_display& self = *static_cast<const struct helper*>(helper)->display;
  self.stopping_.store(true, std::memory_order_seq_cst);
  self.work_.advance();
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

void association_display::end_failed() noexcept {
  stop_helpers();
  report_output_error(output_.error());
  end_process(exit_status::file_failure);
}

void association_display::run(void* context) noexcept {
  const helper& self = *static_cast<const helper*>(context);
  self.display->work(self.staging);
}

// Claims the oldest piece posted and not claimed, or else cuts the next one,
// formats it into `staging` and copies it into its slot in one go (formatting into the slot's
// lines, which the main thread read last, would wait for its core to give them up at each store),
// and says so; sleeps where there is none, until a piece is posted or the helpers stop.
void association_display::work(piece_text staging) noexcept {
  line_text text(writer_.form());
  for (;;) {
    const std::uint32_t seen = work_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    std::uint64_t n = claimed_.load(std::memory_order_relaxed);
    if (n >= posted_.load(std::memory_order_acquire)) {
      // Nothing to claim: cut the next piece, where no other thread is cutting one.
      if (::pthread_mutex_trylock(&post_lock_) == 0) {
        const bool posted = post_next();
        ::pthread_mutex_unlock(&post_lock_);
        if (posted) {
          continue;
        }
      }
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
    std::memcpy(s.text, staging.text, size);
    std::memcpy(s.starts, staging.starts, place.count * sizeof(std::uint32_t));
    s.size = size;
    s.done.store(n + 1, std::memory_order_release);
    done_.advance();
  }
}
