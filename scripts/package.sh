#!/usr/bin/env bash
# Builds the Debian package of the three programs into build-package/ (or
# $HALYARD_PACKAGE_BUILD_DIR) and checks it: desktop-file-validate on the
# desktop entry, appstreamcli on the AppStream metadata, lintian on the
# package. Prints the package's path last. A check that reports an error
# fails the script.
#   scripts/package.sh            build, check, print the path
#   scripts/package.sh --show     also list the package's files, its control
#                                 fields and the checkers' full output
#   scripts/package.sh --setup    only install what building and checking it need
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_PACKAGE_BUILD_DIR:-$root/build-package}
show=false
cd "$root"  # dpkg-buildflags maps this folder out of the debug information
[[ "${1:-}" == "--show" ]] && show=true

"$root/scripts/setup.sh" dpkg-dev file help2man librsvg2-bin desktop-file-utils appstream lintian
[[ "${1:-}" == "--setup" ]] && exit 0

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Debian's own compiler and linker flags, with every hardening feature.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's programs are stripped (CPACK_STRIP_FILES), so their debug
# information would be thrown away: not making it saves a fifth of the build.
export DEB_CXXFLAGS_MAINT_STRIP=-g
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF -DHALYARD_FUZZ=OFF -DHALYARD_SANITIZE= \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/halyard_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/halyard_*.deb)

# The checkers look at the files as installed.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"

echo "== desktop-file-validate"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
echo "no errors"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
echo "== lintian"
# lintian refuses to run as root unless told that this is intended.
lintian_args=(--fail-on error --info)
[[ $(id -u) -eq 0 ]] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || { echo "lintian reported errors" >&2; exit 1; }
echo "no errors"

if $show; then
  echo "== dpkg -c"
  dpkg -c "$deb"
  echo "== dpkg -I"
  dpkg -I "$deb"
fi
echo "$deb"
