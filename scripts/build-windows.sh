#!/usr/bin/env bash
# Cross-builds Ferrowave for Windows x64 with MinGW-w64 into build-windows/: the libraries Debian
# has only for Linux first (scripts/windows-deps.sh, cached for the machine), then the shared-code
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

bash "$root/scripts/setup.sh" --windows

"$root/scripts/windows-deps.sh" "$build"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DFERROWAVE_WINDOWS_DEPS="$build/deps" \
  -DCMAKE_BUILD_TYPE=Release -DFERROWAVE_WERROR="${FERROWAVE_WERROR:-OFF}" "${linux_args[@]}"
cmake --build "$build" "$@"
