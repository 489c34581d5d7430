#include "process/exit_status.hpp"

#include <cstdlib>

#include "process/file_closing.hpp"
#include "process/threads.hpp"

namespace {

// The work an early end undoes, set and read by the main thread alone.
struct early_end_work {
  void (*undo)(void*) noexcept = nullptr;
  void* work = nullptr;
};
early_end_work registered;

}  // namespace

void undo_on_early_end(void (*undo)(void*) noexcept, void* work) noexcept {
  registered = {undo, work};
}

void forget_on_early_end(const void* work) noexcept {
  if (registered.work == work) {
    registered = {};
  }
}

void end_process(exit_status status) noexcept {
  const early_end_work in_hand = registered;
  registered = {};
  if (in_hand.undo != nullptr) {
    in_hand.undo(in_hand.work);
  }
  finish_file_closing();
  end_program_threads();
  std::exit(static_cast<int>(status));
}
