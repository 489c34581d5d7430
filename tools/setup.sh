#!/bin/sh
# setup.sh - installs the Debian packages a group of tasks needs, only those
# missing: tools/setup.sh [GROUP ...], the groups being
#   build    the program's build (the default): compiler, CMake, libattr, libacl,
#            gettext
#   test     build, and what the tests need: GoogleTest, groff, clang-format, the
#            Italian locale's sources and the C library's Italian messages
#   package  test, and Debian's route (packaging/debian/, dpkg-buildpackage,
#            lintian, hardening-check)
#   ci       package, and what .ci/run needs besides: clang with its sanitizer
#            and fuzzer runtimes, libc++ and GoogleTest's sources, Google
#            Benchmark
#   cross    Debian's cross compilers, qemu-user, the libraries the cross
#            builds link against for arm64 and armhf, GoogleTest's sources, and
#            s390x's package lists (.ci/cross unpacks its libraries itself)
# A package counts as present when a file or command it gives is there, not by
# asking dpkg: a tool built or installed by hand serves as well. With nothing
# missing, nothing is run. Installs as root, through sudo otherwise, and without
# either prints the apt-get line to run and fails.
set -eu

usage() {
  echo "usage: $0 [build|test|package|ci|cross ...]" >&2
  exit 2
}

missing=""
architectures=""

# need PACKAGE CHECK: PACKAGE is missing unless CHECK, a path (starting with /)
# or a command on the PATH, is there.
need() {
  case "$2" in
    /*) [ -e "$2" ] && return 0 ;;
    *) command -v "$2" >/dev/null 2>&1 && return 0 ;;
  esac
  case " $missing " in *" $1 "*) ;; *) missing="$missing $1" ;; esac
}

build() {
  need g++ g++
  need make make
  need cmake cmake
  need libattr1-dev /usr/include/attr/libattr.h
  need libacl1-dev /usr/include/acl/libacl.h
  need gettext msgfmt
}

test_group() {
  build
  need libgtest-dev /usr/include/gtest/gtest.h
  need groff-base groff
  need clang-format clang-format
  # The Italian locale the translation tests make, and the C library's own
  # Italian messages.
  need locales /usr/share/i18n/locales/it_IT
  need libc-l10n /usr/share/locale/it/LC_MESSAGES/libc.mo
}

package() {
  test_group
  need dpkg-dev dpkg-buildpackage
  need debhelper dh
  need lintian lintian
  # hardening-check (devscripts, without the many tools it recommends: nothing
  # here installs what a package recommends).
  need devscripts hardening-check
}

ci() {
  package
  need clang clang++
  need libbenchmark-dev /usr/include/benchmark/benchmark.h
  need libc++-14-dev /usr/lib/llvm-14/include/c++/v1/vector
  need libc++abi-14-dev /usr/lib/llvm-14/lib/libc++abi.so
  # GoogleTest's sources, built with libc++ for the suite of that build.
  need googletest /usr/src/googletest/CMakeLists.txt
  # The sanitizers' and libFuzzer's runtimes: whether clang can link a fuzzer.
  if ! command -v clang++ >/dev/null 2>&1 ||
    ! printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - >/dev/null 2>&1; then
    need libclang-rt-14-dev /nonexistent
  fi
}

# foreign DPKG_ARCH GNU_TRIPLET: the libraries a cross build links against.
# The architecture is added to dpkg's where one of them is missing.
foreign() {
  before="$missing"
  need "libattr1-dev:$1" "/usr/lib/$2/libattr.so"
  need "libacl1-dev:$1" "/usr/lib/$2/libacl.so"
  need "libgtest-dev:$1" "/usr/lib/$2/libgtest.a"
  need "libstdc++6:$1" "/usr/lib/$2/libstdc++.so.6"
  if [ "$missing" != "$before" ] &&
    ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$1"; then
    architectures="$architectures $1"
  fi
}

cross() {
  need g++-aarch64-linux-gnu aarch64-linux-gnu-g++
  need g++-arm-linux-gnueabihf arm-linux-gnueabihf-g++
  need g++-s390x-linux-gnu s390x-linux-gnu-g++
  need qemu-user-static /usr/bin/qemu-aarch64-static
  foreign arm64 aarch64-linux-gnu
  foreign armhf arm-linux-gnueabihf
  # s390x's GoogleTest is built from its sources.
  need googletest /usr/src/googletest/CMakeLists.txt
  # s390x's multiarch C library cannot stand beside this machine's, so .ci/cross
  # downloads its libattr and libacl into a sysroot: apt needs its lists.
  if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx s390x; then
    architectures="$architectures s390x"
  fi
}

[ "$#" -gt 0 ] || set -- build
for group in "$@"; do
  case "$group" in
    build) build ;;
    test) test_group ;;
    package) package ;;
    ci) ci ;;
    cross) cross ;;
    *) usage ;;
  esac
done

[ -n "$missing$architectures" ] || exit 0

apt="apt-get -o DPkg::Lock::Timeout=900"
if [ "$(id -u)" -eq 0 ]; then
  run="env"
elif command -v sudo >/dev/null 2>&1; then
  run="sudo env"
else
  echo "$0: missing:$missing; as root, run:" >&2
  for architecture in $architectures; do
    echo "    dpkg --add-architecture $architecture" >&2
  done
  echo "    $apt update && $apt install -y --no-install-recommends$missing" >&2
  exit 1
fi

echo "installing:$missing"
for architecture in $architectures; do
  $run dpkg --add-architecture "$architecture"
done
# shellcheck disable=SC2086 # $apt and $missing are lists of words
$run DEBIAN_FRONTEND=noninteractive $apt update
# shellcheck disable=SC2086
$run DEBIAN_FRONTEND=noninteractive $apt install -y --no-install-recommends $missing
