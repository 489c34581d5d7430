// main.cpp - the program entry: what the command line asks for.
#include "driver/command_line.hpp"

#ifdef ASSOCIATIONS_THREAD_TIMES
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "process/threads.hpp"

namespace {

// In the benchmarks' build only: at exit, the main thread's processor time and the
// whole process's, in seconds, user and system time together, and how many threads
// the run started, written to the file ASSOCIATIONS_THREAD_TIMES_FILE names, for
// bench/compare.py.
void write_thread_times() noexcept {
  const char* const path = std::getenv("ASSOCIATIONS_THREAD_TIMES_FILE");
  rusage main_thread{};
  rusage process{};
  if (path == nullptr || ::getrusage(RUSAGE_THREAD, &main_thread) != 0 ||
      ::getrusage(RUSAGE_SELF, &process) != 0) {
    return;
  }
  const auto seconds = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  if (std::FILE* const out = std::fopen(path, "w"); out != nullptr) {
    std::fprintf(out, "main %.6f\nprocess %.6f\nthreads %zu\n", seconds(main_thread),
                 seconds(process), threads_started());
    std::fclose(out);
  }
}

}  // namespace
#endif

int main(int argc, char* argv[]) {
#ifdef ASSOCIATIONS_THREAD_TIMES
  std::atexit(write_thread_times);
#endif
  return run_command(argc, argv);
}
