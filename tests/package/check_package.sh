#!/usr/bin/env bash
# Builds the Debian package from a finished build into a scratch folder, checks its contents,
# fields, menu entry, metainfo and lintian's verdict, unpacks it (dpkg -x) and runs
# PACKAGE_TEST_PROGRAM on a read-only copy of the program folder with a private data folder.
# Usage: check_package.sh BUILD_DIR VERSION PACKAGE_TEST_PROGRAM
set -euo pipefail
build=$1 version=$2 test_program=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/mv_package_XXXXXX")
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check_package: $*" >&2
  exit 1
}

# 1. The package, built from what the build made (cpack runs no build of its own).
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/out/marlinview_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in $(ls "$work/out")"

# 2. Its contents: the programs under /opt/marlinview, the commands on the PATH, the menu.
listing=$(dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
expect=(
  ./opt/marlinview/marlinview ./opt/marlinview/mvcli ./opt/marlinview/rehearsal-room
  "./opt/marlinview/Runtime/cefview(e_pair)"
  "./usr/bin/marlinview -> /opt/marlinview/marlinview"
  "./usr/bin/mvcli -> /opt/marlinview/mvcli"
  "./usr/bin/rehearsal-room -> /opt/marlinview/rehearsal-room"
  ./usr/share/applications/marlinview.desktop
  ./usr/share/metainfo/io.github.marlinview.marlinview.metainfo.xml
  ./usr/share/doc/marlinview/copyright ./usr/share/doc/marlinview/changelog.gz
  ./usr/share/man/man1/marlinview.1.gz ./usr/share/man/man1/mvcli.1.gz
  ./usr/share/man/man1/rehearsal-room.1.gz
)
sizes=(16 32 48 64 128 256)
for s in "${sizes[@]}"; do expect+=("./usr/share/icons/hicolor/${s}x${s}/apps/marlinview.png"); done
for path in "${expect[@]}"; do
  grep -qxF -- "$path" <<<"$listing" || fail "the package lacks $path"
done

# 3. Its fields: version, computed and run-time dependencies, the CJK font recommended.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = marlinview ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for dep in libqt6webenginecore6-bin qt6-qpa-plugins libqt6widgets6 libqt6webenginewidgets6 libc6; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q fonts-noto-cjk <<<"$(field Recommends)" || fail "Recommends lacks fonts-noto-cjk"

# 4. The menu entry, the metainfo and the icons, as unpacked.
root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/marlinview.desktop" ||
  fail "desktop-file-validate refused the menu entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.marlinview.marlinview.metainfo.xml" ||
  fail "appstreamcli refused the metainfo"
for s in "${sizes[@]}"; do
  got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${s}x${s}/apps/marlinview.png")
  [ "$got" = "${s}x${s}" ] || fail "the ${s}x${s} icon is $got"
done

# 5. lintian: no errors (warnings are printed).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
fi

# 6. The unpacked program from a read-only folder, its data in a private data folder.  The
# package ships the folder without write bits; its files lose theirs here.
mode=$(stat -c %a "$root/opt/marlinview")
[ "$mode" = 555 ] || fail "/opt/marlinview has mode $mode, not 555"
chmod -R a-w "$root/opt/marlinview"
MV_PACKAGE_ROOT=$root MV_PACKAGE_WORK=$work "$test_program"
