#!/usr/bin/env bash
# Line and branch coverage of src/ by the whole test suite, from clang's
# source-based coverage: builds the `coverage` preset, runs every test with each
# process writing its own profile, and prints the report (and writes an HTML one
# to build/coverage/html). Assertions are compiled out, as in the program that
# ships: clang counts the code after each one as never run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j"$(nproc)"
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw" ctest --test-dir "$build" -j"$(nproc)" --output-on-failure
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=("$build/associations")
for test in "$build"/tests/*_test; do objects+=(-object "$test"); done
llvm-cov report "${objects[@]}" -instr-profile="$build/coverage.profdata" \
  -show-branch-summary "$PWD/src"
llvm-cov show "${objects[@]}" -instr-profile="$build/coverage.profdata" -format=html \
  -show-branches=count -output-dir="$build/html" "$PWD/src" >/dev/null
