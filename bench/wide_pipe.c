/* wide_pipe.c - runs a command with its standard output, where that is a pipe,
   widened to 1 MiB first, as the program widens its own: the floor of
   bench/compare.py then moves its bytes through the same pipe the program does.
   usage: wide_pipe COMMAND [ARGUMENT]... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: wide_pipe COMMAND [ARGUMENT]...\n");
    return 2;
  }
  /* Only a request, as the program's: a pipe the system will not widen stays. */
  if (fcntl(STDOUT_FILENO, F_GETPIPE_SZ) >= 0) {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
  execvp(argv[1], argv + 1);
  perror(argv[1]);
  return 127;
}
