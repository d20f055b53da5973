#!/usr/bin/env bash
# Cross-builds Ferrowave for Windows x64 with MinGW-w64 into build-windows/: the libraries Debian
# has only for Linux first (scripts/windows-deps.sh, kept between runs), then the shared-code
# library, ferrowave-render.exe, the VST3 bundle, the standalone Ferrowave.exe, the test programs
# (FerrowaveTests.exe, FerrowaveToolTests.exe, the host FerrowaveHostTests.exe) and the installer.
#
#   scripts/build-windows.sh [--linux-build DIR] [cmake --build arguments...]
#
# --linux-build names a Linux build of the same sources (build/, made by scripts/run.sh): its
# artwork generator draws the pictures, so the Windows binaries embed exactly the Linux build's
# bytes (without it the Windows generator draws them under Wine, whose font rasteriser differs),
# and the Windows host test compares the hosted VST3 with its renderer. The build folder is
# build-windows/, or FERROWAVE_WINDOWS_BUILD_DIR; FERROWAVE_WERROR=ON makes a warning in the
# project's own sources an error. The build ends with the installer, Ferrowave-VERSION-win64-setup.exe.
# Tests: xvfb-run -a ctest --test-dir build-windows, and tests/windows/check-installer.sh build-windows.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${FERROWAVE_WINDOWS_BUILD_DIR:-$root/build-windows}")"

linux_args=()
if [ "${1:-}" = "--linux-build" ]; then
  linux="$(realpath "$2")"
  linux_args=(-DFERROWAVE_HOST_ARTWORK_GENERATOR="$linux/tools/artwork/ferrowave-artwork" -DFERROWAVE_REFERENCE_BUILD="$linux")
  shift 2
fi

# What only the Windows build needs: the MinGW-w64 compilers, zlib for MinGW, Wine to run the
# Windows programs, NSIS for the installer, and Debian's source packages of the libraries
# windows-deps.sh cross-builds.
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine dpkg-dev nsis xvfb xauth googletest ninja-build cmake)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
sources=/etc/apt/sources.list.d/debian.sources
need_update=0
if [ -f "$sources" ] && ! grep -q 'deb-src' "$sources"; then
  # apt-get source reads deb-src entries: the same archive as the binary packages.
  echo "build-windows: adding deb-src to $sources" >&2
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows: installing ${missing[*]}" >&2
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$root/scripts/windows-deps.sh" "$build"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DFERROWAVE_WINDOWS_DEPS="$build/deps" \
  -DCMAKE_BUILD_TYPE=Release -DFERROWAVE_WERROR="${FERROWAVE_WERROR:-OFF}" "${linux_args[@]}"
cmake --build "$build" "$@"
