/*
 * Joins the helper thread, then exits through std::exit, running exit handlers.
 */
#include "process/exit_status.hpp"

#include <cstdlib>

#include "process/background.hpp"

void end_process(exit_status status) noexcept {
  finish_background();
  std::exit(static_cast<int>(status));
}
