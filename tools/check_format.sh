#!/bin/sh
# check_format.sh - fails when a C++ source of the repository is not formatted as
# its .clang-format says (clang-format 14, whose format that is): the files git
# tracks, or in a tree without git (a release tarball) those under src, tests,
# bench and fuzz. Exits 77, which the test takes as a skip, where there is no
# clang-format 14. Run from anywhere: tools/check_format.sh [CLANG_FORMAT].
set -eu
cd "$(dirname "$0")/.."

format="${1:-}"
if [ -z "$format" ]; then
  format="$(command -v clang-format-14 || command -v clang-format || true)"
fi
if [ -z "$format" ] || ! "$format" --version 2>/dev/null | grep -q 'version 14\.'; then
  echo "skipped: no clang-format 14 (Debian: apt-get install clang-format), the version" \
    "whose format .clang-format gives"
  exit 77
fi

if [ -e .git ] && command -v git >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 "$format" --dry-run -Werror
else
  find src tests bench fuzz -name '*.[ch]pp' -print0 | xargs -0 "$format" --dry-run -Werror
fi
