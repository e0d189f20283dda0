#!/usr/bin/env bash
# Builds the Debian package from a build folder (default build/, built
# beforehand) and checks it: unpacked into a scratch root, zuflash runs from
# there; the control data names the runtime dependencies and the maintainer
# scripts pass where udev does not run.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
fail() { echo "package: $*" >&2; exit 1; }

rm -f "$build"/tarvex_*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$build"/tarvex_*.deb)
echo "package: $deb"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

version=$(cd "$scratch" && HOME="$scratch" "$scratch/root/usr/bin/zuflash" --version) ||
  fail "zuflash --version fails from the unpacked package"
grep -q "version" <<<"$version" || fail "zuflash --version printed no version"
grep -q "<TOOLKIT_DIR>/usr/lib/tarvex</TOOLKIT_DIR>" "$scratch/root/usr/lib/tarvex/global.xml" ||
  fail "global.xml does not name /usr/lib/tarvex"
[ -f "$scratch/root/usr/lib/udev/rules.d/60-tarvex.rules" ] || fail "no udev rule in /usr/lib/udev/rules.d"

info=$(dpkg-deb -I "$deb")
echo "$info"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for lib in libusb-1.0 libhidapi-hidraw libftdi1 libqt6widgets6 libtinyxml liblog4cplus libelf1; do
  grep -q "$lib" <<<"$depends" || fail "runtime dependency $lib not declared"
done

# No udev here (no udevadm on the PATH): the scripts do nothing and succeed.
for script in postinst postrm; do
  [ -x "$scratch/control/$script" ] || fail "$script missing or not executable"
done
env PATH=/nonexistent /bin/sh "$scratch/control/postinst" configure || fail "postinst fails without udev"
env PATH=/nonexistent /bin/sh "$scratch/control/postrm" remove || fail "postrm fails without udev"
echo "package: ok"
