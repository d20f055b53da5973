#!/usr/bin/env bash
# Cross-builds, for the Windows x64 build, the libraries Debian ships only for Linux: libpng,
# libjpeg-turbo, FFTW (single precision) and FLAC from Debian's own source packages, and GoogleTest
# from Debian's googletest sources. zlib comes from libz-mingw-w64-dev.
#
#   scripts/windows-deps.sh BUILD_DIR      ->  BUILD_DIR/deps (include/, lib/, lib/cmake/)
#
# All are static libraries. Each library is built once: a stamp in BUILD_DIR/deps/stamps names
# the source version it was built from, and a library whose stamp is there is skipped (its source
# is not even fetched), so CI can keep BUILD_DIR/deps between runs. Needs deb-src entries in apt's
# sources (apt-get source) and the packages scripts/setup.sh lists for the Windows build.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
build_dir="$(cd "$1" && pwd)"
prefix="$build_dir/deps"
src="$build_dir/deps-src"
work="$build_dir/deps-build"
stamps="$prefix/stamps"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
jobs="${FERROWAVE_JOBS:-$(nproc)}"
mkdir -p "$prefix" "$src" "$work" "$stamps"

# Unpacks Debian's source of package $1 into $src and prints the folder and the version. The
# newest version the archive lists may not be downloadable yet (security updates), so older listed
# ones are tried.
fetch_source() {
  local package="$1" version
  for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    rm -rf "$src/$package"
    mkdir -p "$src/$package"
    if (cd "$src/$package" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      echo "$(find "$src/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1) $version"
      return 0
    fi
    echo "windows-deps: $package $version could not be fetched, trying an older version" >&2
  done
  echo "windows-deps: no source of $package could be fetched (are deb-src entries in apt's sources and apt-get update run?)" >&2
  return 1
}

# Runs "$@" with the output in a log, shown only when the step fails.
quietly() {
  local log="$work/last.log"
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "windows-deps: failed: $*" >&2
    return 1
  fi
}

cmake_dep() {
  local name="$1" source_dir="$2"; shift 2
  rm -rf "$work/$name"
  quietly cmake -S "$source_dir" -B "$work/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DFERROWAVE_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  quietly cmake --build "$work/$name" -j "$jobs"
  quietly cmake --install "$work/$name"
}

# A library is built once; its stamp names the source version. Remove BUILD_DIR/deps to rebuild.
built() { [ -f "$stamps/$1" ]; }

# The Windows binaries carry these libraries: their licence texts go into the installer, from
# BUILD_DIR/deps/share/licenses/NAME/.
keep_licence() {
  local name="$1"; shift
  mkdir -p "$prefix/share/licenses/$name"
  cp "$@" "$prefix/share/licenses/$name/"
}
keep_licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright

# --- libpng ---------------------------------------------------------------------------------
if ! built libpng; then
  fetched="$(fetch_source libpng1.6)"
  read -r dir version <<<"$fetched"
  echo "windows-deps: libpng $version" >&2
  cmake_dep libpng "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
  keep_licence libpng "$dir/LICENSE"
  echo "$version" >"$stamps/libpng"
fi

# --- libjpeg-turbo ----------------------------------------------------------------------------
if ! built libjpeg; then
  fetched="$(fetch_source libjpeg-turbo)"
  read -r dir version <<<"$fetched"
  echo "windows-deps: libjpeg-turbo $version" >&2
  # Without nasm the SIMD code is left out; the plug-in decodes its few JPEG pictures once.
  cmake_dep libjpeg "$dir" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  # The generated jconfig.h declares boolean only when the Windows headers have not (rpcndr.h).
  # JUCE includes jpeglib.h inside a namespace after windows.h and, with MinGW's GCC, names
  # jpeglibNamespace::boolean, so C++ always gets the declaration (same type as rpcndr.h's, which
  # C++ allows to be repeated); C keeps the guard.
  sed -i 's|^#ifndef __RPCNDR_H__ .*$|#if !defined(__RPCNDR_H__) \|\| defined(__cplusplus)|' "$prefix/include/jconfig.h"
  grep -q 'defined(__cplusplus)' "$prefix/include/jconfig.h"
  # JUCE reads jpeglib.h with JPEG_INTERNALS, which includes the internal header; Debian's
  # libjpeg62-turbo-dev installs it too.
  cp "$dir/jpegint.h" "$prefix/include/"
  keep_licence libjpeg-turbo "$dir/LICENSE.md" "$dir/README.ijg"
  echo "$version" >"$stamps/libjpeg"
fi

# --- FFTW, single precision -------------------------------------------------------------------
if ! built fftw3f; then
  fetched="$(fetch_source fftw3)"
  read -r dir version <<<"$fetched"
  echo "windows-deps: fftw3f $version" >&2
  rm -rf "$work/fftw3f" && mkdir -p "$work/fftw3f"
  # The C runtime has no posix_memalign/memalign: FFTW's own aligned allocator takes their place.
  # The assembler option is the toolchain file's (see there): AVX spills on the Win64 stack.
  (cd "$work/fftw3f" && quietly "$dir/configure" --host=$host --build=x86_64-linux-gnu --prefix="$prefix" \
      CC=$host-gcc-posix CFLAGS="-O3 -Wa,-muse-unaligned-vector-move" \
      --enable-float --enable-static --disable-shared --enable-sse2 --enable-avx --enable-avx2 \
      --with-our-malloc --disable-fortran --disable-doc)
  quietly make -C "$work/fftw3f" -j "$jobs"
  quietly make -C "$work/fftw3f" install
  keep_licence fftw "$dir/COPYING" "$dir/COPYRIGHT"
  echo "$version" >"$stamps/fftw3f"
fi

# --- FLAC (the renderer reads FLAC; Ogg Vorbis is left out of the Windows build) ------------------
if ! built flac; then
  fetched="$(fetch_source flac)"
  read -r dir version <<<"$fetched"
  echo "windows-deps: flac $version" >&2
  # The stack protector and fortified sources would pull in libssp.
  cmake_dep flac "$dir" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF \
    -DWITH_FORTIFY_SOURCE=OFF
  keep_licence flac "$dir/COPYING.Xiph"
  echo "$version" >"$stamps/flac"
fi

# --- GoogleTest -------------------------------------------------------------------------------
version="$(dpkg-query -W -f='${Version}' googletest)"
if ! built googletest; then
  echo "windows-deps: googletest $version" >&2
  cmake_dep googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  echo "$version" >"$stamps/googletest"
fi

# The sources and build trees are not needed again: a library is rebuilt only from a new fetch.
rm -rf "$work" "$src"
echo "windows-deps: ready in $prefix" >&2
