// main.cpp - the program entry: runs the five exercises. Arguments are ignored.
#include "driver/exercises.hpp"

int main() {
  return run_exercises();
}
