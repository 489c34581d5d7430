#include "process/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "process/exit_status.hpp"

void open_standard_descriptors() noexcept {
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free number is the closed one: those below it are open.
    int opened = ::open("/dev/null", O_RDONLY);
    if (opened < 0) {
      opened = ::open("/", O_PATH | O_DIRECTORY);
    }
    if (opened != standard) {
      end_process(exit_status::file_failure);
    }
  }
}

void widen_pipe(int descriptor) noexcept {
  constexpr int wide_pipe = 1 << 20;
  // Fails on anything but a pipe.
  const int size = ::fcntl(descriptor, F_GETPIPE_SZ);
  if (size >= 0 && size < wide_pipe) {
    // Refused where the pipe's owner is over its limit of pipe memory: left as it is.
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, wide_pipe));
  }
}
