#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing,
# plus any packages named as arguments (scripts/check_build.sh adds clang's).
# Idempotent: when everything is there it only asks dpkg and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev
  libgtest-dev libgmock-dev
)
# The production record: Qt SQL's SQLite and PostgreSQL drivers, and a
# PostgreSQL server that the record tests start in a temporary folder.
packages+=(libqt6sql6-sqlite libqt6sql6-psql postgresql)
# The export reads SQLite's and PostgreSQL's rows through their own client libraries.
packages+=(libsqlite3-dev libpq-dev)
# The dialog's tests run on a virtual X display.
packages+=(xvfb xauth)
# The record's report draws its charts with Qt Charts into SVG (Debian's Qt
# Charts finds its CMake package only with Qt OpenGL's), and its test opens
# the page in headless Chromium.
packages+=(qt6-charts-dev qt6-svg-dev libqt6opengl6-dev chromium)
# Released jobs: SHA-256 and Ed25519 signatures by OpenSSL's libcrypto; the
# tests check a job with the standard tools the README shows (jq, openssl).
packages+=(libssl-dev openssl jq)
# The cli tests run halyard-cli's bash completion with bash-completion's helpers.
packages+=(bash-completion)
# The core is also compiled for Windows (scripts/check_portable.sh).
packages+=(g++-mingw-w64-x86-64-posix)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null; then
  SUDO=(sudo)
else
  echo "error: need root or sudo to install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
