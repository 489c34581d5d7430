// main.cpp - the program entry: what the command line asks for.
#include "driver/command_line.hpp"

int main(int argc, char* argv[]) {
  return run_command(argc, argv);
}
