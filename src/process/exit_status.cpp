#include "process/exit_status.hpp"

#include <cstdlib>

void end_process(exit_status status) noexcept {
  std::exit(static_cast<int>(status));
}
