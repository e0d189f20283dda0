#!/usr/bin/env bash
# Builds the Debian packages as Debian builds them, from one Release build
# (BUILD_DIR, default build-release/, configured here as a Release build without
# the tests when it is not one yet), and checks them:
#  - lintian reports no error and no warning (the ARM target images carry
#    overrides, each with its reason);
#  - the console package, installed alone into a scratch root with dpkg, runs
#    `zuflash --version` there, which prints the version dpkg records;
#  - the console package depends on no Qt library and installs nothing that
#    links one; without the dialog package, zuflash says it is missing;
#  - global.xml and logprop are conffiles in /etc/tarvex, linked beside the programs;
#  - the maintainer scripts pass where udev does not run;
#  - the packages are reproducible: a second Release build of the same source
#    in another folder gives the same packages, byte for byte (skipped with
#    TARVEX_PACKAGE_REPRO=0; it costs one more build).
#   scripts/package.sh [BUILD_DIR]        (job count: TARVEX_JOBS, default all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
jobs=${TARVEX_JOBS:-$(nproc)}
fail() { echo "package: $*" >&2; exit 1; }

if ! grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  extra=()
  [ -f "$build/CMakeCache.txt" ] || extra=(-DTARVEX_TESTS=OFF)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
fi
cmake --build "$build" --parallel "$jobs"
build=$(cd "$build" && pwd)

rm -f "$build"/tarvex*.deb "$build"/tarvex*.ddeb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/tarvex*.deb "$build"/tarvex*.ddeb)
console=$build/tarvex_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")_$(dpkg --print-architecture).deb
[ -f "$console" ] || fail "no console package $console"
for p in tarvex-gui tarvex-ide-drivers tarvex-flash-algorithms tarvex-dbgsym; do
  ls "$build/${p}_"* >/dev/null 2>&1 || fail "no package $p"
done
printf 'package: %s\n' "${debs[@]}"

echo "=== lintian ==="
lintian_log=$build/lintian.log
lintian --fail-on error,warning "${debs[@]}" >"$lintian_log" 2>&1 || { cat "$lintian_log" >&2; fail "lintian"; }
grep -v '^running with root privileges' "$lintian_log" || true

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "=== console package alone in a scratch root ==="
info=$(dpkg-deb -I "$console")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
echo "Depends: $depends"
if grep -qi 'qt' <<<"$depends"; then fail "the console package depends on Qt: $depends"; fi
for lib in libusb-1.0 libhidapi-hidraw libftdi1 libtinyxml liblog4cplus libelf1 tarvex-flash-algorithms; do
  grep -q "$lib" <<<"$depends" || fail "runtime dependency $lib not declared"
done
sroot=$scratch/root
mkdir -p "$sroot/var/lib/dpkg/updates" "$sroot/var/lib/dpkg/info"
touch "$sroot/var/lib/dpkg/status"
# Only the package itself: the libraries it depends on are the build machine's.
dpkg --root="$sroot" --force-depends --force-script-chrootless --force-not-root -i "$console" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg cannot install the console package"; }
if find "$sroot" -type f -exec sh -c 'file -b "$1" | grep -q ELF && readelf -d "$1" 2>/dev/null | grep -q "NEEDED.*libQt"' _ {} \; -print | grep -q .; then
  fail "a file of the console package links Qt"
fi
installed=$(dpkg --root="$sroot" -s tarvex | sed -n 's/^Version: //p')
printed=$(cd "$scratch" && HOME="$scratch" "$sroot/usr/bin/zuflash" --version | sed -n 's/.*(version \([^)]*\)).*/\1/p')
echo "dpkg -s: $installed; zuflash --version: $printed"
[ -n "$installed" ] && [ "$installed" = "$printed" ] || fail "package version '$installed' but zuflash prints '$printed'"
nogui=$(cd "$scratch" && HOME="$scratch" XDG_RUNTIME_DIR="$scratch" "$sroot/usr/bin/zuflash" 2>&1) && fail "zuflash without the dialog package succeeded"
grep -q "tarvex-gui" <<<"$nogui" || fail "zuflash without the dialog package does not name it: $nogui"

conffiles=$(dpkg-deb --ctrl-tarfile "$console" | tar -xO ./conffiles)
for f in /etc/tarvex/global.xml /etc/tarvex/logprop; do
  grep -qx "$f" <<<"$conffiles" || fail "$f is no conffile"
  [ -f "$sroot$f" ] || fail "$f not installed"
  [ "$(readlink "$sroot/usr/lib/tarvex/$(basename "$f")")" = "$f" ] || fail "no link to $f beside the programs"
done
grep -q "<TOOLKIT_DIR>/usr/lib/tarvex</TOOLKIT_DIR>" "$sroot/etc/tarvex/global.xml" ||
  fail "global.xml does not name /usr/lib/tarvex"
[ -f "$sroot/usr/lib/udev/rules.d/60-tarvex.rules" ] || fail "no udev rules in /usr/lib/udev/rules.d"
for page in zuflash cfgxml toolsini; do
  [ -f "$sroot/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done

for f in "$sroot"/usr/lib/tarvex/*; do
  [ -f "$f" ] && [ ! -L "$f" ] && file -b "$f" | grep -q '^ELF' || continue
  if readelf -S "$f" | grep ' \.comment ' >/dev/null; then fail "$(basename "$f") keeps its .comment section"; fi
done
for p in "$build"/tarvex*.ddeb; do
  wrong=$(dpkg-deb -c "$p" | awk '$6 ~ /\.debug$/ && $1 != "-rw-r--r--"')
  [ -z "$wrong" ] || fail "debug files of $(basename "$p") are not mode 0644: $wrong"
done
[ -f "$sroot/usr/share/doc/tarvex/README.md" ] || fail "no README in /usr/share/doc/tarvex"
grep -qx "License: MIT" "$sroot/usr/share/doc/tarvex/copyright" || fail "the copyright file names no MIT licence"

# No udev here (no udevadm on the PATH): the scripts do nothing and succeed.
dpkg-deb -e "$console" "$scratch/control"
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || fail "$script missing or not executable"
done
env PATH=/nonexistent /bin/sh "$scratch/control/postinst" configure || fail "postinst fails without udev"
env PATH=/nonexistent /bin/sh "$scratch/control/postrm" remove || fail "postrm fails without udev"
if [ "${TARVEX_PACKAGE_REPRO:-1}" != 0 ]; then
  echo "=== reproducible: a second build in another folder ==="
  started=$SECONDS
  again=$build-again
  rm -rf "$again"
  # The same compilers as the first build.
  compilers=()
  for lang in C CXX; do
    c=$(sed -n "s/^CMAKE_${lang}_COMPILER:[A-Z]*=//p" "$build/CMakeCache.txt")
    [ -z "$c" ] || compilers+=("-DCMAKE_${lang}_COMPILER=$c")
  done
  cmake -S "$root" -B "$again" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF "${compilers[@]}" >/dev/null
  cmake --build "$again" --parallel "$jobs" >"$scratch/again-build.log" 2>&1 ||
    { tail -50 "$scratch/again-build.log" >&2; fail "the second build failed"; }
  (cd "$again" && cpack -G DEB >"$again/cpack.log" 2>&1) || { cat "$again/cpack.log" >&2; fail "cpack failed in $again"; }
  differ=0
  for p in "${debs[@]}"; do
    q=$again/$(basename "$p")
    [ -f "$q" ] || fail "no $(basename "$p") from the second build"
    cmp -s "$p" "$q" && continue
    differ=1
    echo "differs: $(basename "$p")" >&2
    rm -rf "$scratch/a" "$scratch/b"
    dpkg-deb -R "$p" "$scratch/a" && dpkg-deb -R "$q" "$scratch/b"
    diff -r "$scratch/a" "$scratch/b" >&2 || true
    diff <(dpkg-deb -c "$p") <(dpkg-deb -c "$q") >&2 || true
  done
  [ "$differ" = 0 ] || fail "two builds in different folders give different packages (the second is in $again)"
  rm -rf "$again"
  echo "the packages of $build and $again are identical (second build and packages: $((SECONDS - started)) s)"
fi
echo "package: ok"
