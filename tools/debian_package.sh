#!/bin/sh
# debian_package.sh - builds the Debian package the way Debian's own tools do:
# from a release tarball of the tracked files (their state in the working tree)
# with packaging/debian/ as its debian/, by dpkg-buildpackage -us -uc -b as an
# ordinary user with HOME=/nonexistent and, where it can, without network; then
# lintian on the .changes. Needs what `tools/setup.sh package` installs.
#   tools/debian_package.sh FOLDER [nocheck]
# FOLDER (made, and left with the tarball, the build log, the packages and the
# .changes) must not exist. With nocheck the tests are neither built nor run,
# under the nocheck profile, which hides GoogleTest from the build: the configure
# must say it leaves the tests out. Run as root, the build runs as the user
# associations-build, made if missing. DEB_BUILD_OPTIONS gets parallel=JOBS
# (the environment's JOBS, or every processor).
set -eu
case "$#:${2:-}" in
  1: | 2:nocheck) ;;
  *) echo "usage: $0 FOLDER [nocheck]" >&2; exit 2 ;;
esac
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
mkdir "$1"
out="$(cd "$1" && pwd)"
variant="${2:-}"
jobs="${JOBS:-$(nproc)}"

version="$(sed -n 's/^## \([0-9.]*\) ([0-9-]*)$/\1/p' "$source_dir/NEWS.md" | head -n 1)"
packaged="$(dpkg-parsechangelog -l "$source_dir/packaging/debian/changelog" -S Version)"
[ "${packaged%-*}" = "$version" ] || {
  echo "packaging/debian/changelog packages $packaged, and NEWS.md's release is $version" >&2
  exit 1
}

# The release tarball: what `git archive` gives of the tracked files as they are.
tree="$(git -C "$source_dir" stash create)"
git -C "$source_dir" archive --format=tar.gz --prefix="associations-$version/" \
  -o "$out/associations_$version.orig.tar.gz" "${tree:-HEAD}"
tar -x -z -f "$out/associations_$version.orig.tar.gz" -C "$out"
cp -R "$source_dir/packaging/debian" "$out/associations-$version/debian"

options="parallel=$jobs"
profiles=""
if [ "$variant" = nocheck ]; then
  options="$options nocheck"
  profiles="-Pnocheck"
fi
as_user=""
if [ "$(id -u)" -eq 0 ]; then
  id associations-build >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      associations-build
  chown -R associations-build: "$out"
  as_user="setpriv --reuid=associations-build --regid=associations-build --init-groups"
  # No network: a network namespace of its own, where the system allows one.
  if unshare --net true 2>/dev/null; then
    as_user="unshare --net $as_user"
  fi
fi
echo "building the Debian package in $out/associations-$version ($options)"
status=0
(cd "$out/associations-$version" &&
  $as_user env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
    DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b $profiles) \
  >"$out/build.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 100 "$out/build.log"
  echo "dpkg-buildpackage failed ($status): $out/build.log" >&2
  exit 1
fi
if [ "$variant" = nocheck ]; then
  grep -q 'GoogleTest not found.*the tests are not built' "$out/build.log" || {
    echo "under nocheck the configure did not leave the tests out: $out/build.log" >&2
    exit 1
  }
else
  grep -E '^[0-9]+% tests passed' "$out/build.log" || {
    echo "the package's build ran no tests: $out/build.log" >&2
    exit 1
  }
fi
changes="$(ls "$out"/associations_*.changes)"
lintian --allow-root --pedantic --fail-on error,warning,pedantic "$changes"
