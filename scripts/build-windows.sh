#!/usr/bin/env bash
# Cross-builds Ferrowave for Windows x64 with MinGW-w64 into build-windows/: the libraries Debian
# has only for Linux first (scripts/windows-deps.sh, kept between runs), then the shared-code
# library, ferrowave-render.exe, the unit tests (FerrowaveTests.exe, FerrowaveToolTests.exe), the
# VST3 bundle and the standalone Ferrowave.exe.
#
#   scripts/build-windows.sh [--artwork-generator PATH] [cmake --build arguments...]
#
# --artwork-generator takes a ferrowave-artwork built for Linux (build/tools/artwork/ferrowave-artwork),
# so the Windows binaries embed exactly the pictures of the Linux build; without it the Windows
# generator draws them under Wine. Run the tests with: (cd build-windows && xvfb-run -a ctest)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"

generator_args=()
if [ "${1:-}" = "--artwork-generator" ]; then
  generator_args=(-DFERROWAVE_HOST_ARTWORK_GENERATOR="$(realpath "$2")")
  shift 2
fi

# What only the Windows build needs: the MinGW-w64 compilers, zlib for MinGW, Wine to run the
# Windows programs, and Debian's source packages of the libraries windows-deps.sh cross-builds.
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine dpkg-dev xvfb xauth googletest ninja-build cmake)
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
  -DCMAKE_BUILD_TYPE=Release "${generator_args[@]}"
cmake --build "$build" "$@"
