#!/usr/bin/env bash
# Cross-builds, for the Windows x64 build, the libraries Debian ships only for Linux: libpng,
# libjpeg-turbo, FFTW (single precision) and FLAC from Debian's own source packages, and GoogleTest
# from Debian's googletest sources. zlib comes from libz-mingw-w64-dev.
#
#   scripts/windows-deps.sh BUILD_DIR      ->  BUILD_DIR/deps (include/, lib/, lib/cmake/)
#
# All are static libraries, built once per machine: they are kept in
# ${XDG_CACHE_HOME:-~/.cache}/ferrowave/windows-deps/KEY, where KEY names the exact source versions,
# the compiler and this script, and BUILD_DIR/deps is a link to that folder. A changed version,
# compiler or script builds a new one; a folder whose stamp is missing or names another key (a
# build that was interrupted) is built again. FERROWAVE_CACHE_DIR moves the cache. The sources come
# through a private apt configuration (scripts/debian-sources.sh), so the machine's apt sources need
# no deb-src entries; the packages `scripts/setup.sh --windows` lists must be installed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
jobs="${FERROWAVE_JOBS:-$(nproc)}"
source "$root/scripts/debian-sources.sh"

# The source packages cross-built here; GoogleTest is built from the installed googletest package.
debian_packages=(libpng1.6 libjpeg-turbo fftw3 flac)

# Prints what the libraries are built from: each source version the archive offers, the installed
# googletest, the compilers and the build recipes. The cache folder's name is a hash of it.
describe_build()
{
  local package version
  for package in "${debian_packages[@]}"; do
    version="$(apt-cache "${debian_sources_apt[@]}" showsrc "$package" 2>/dev/null \
                 | sed -n 's/^Version: //p' | sort -rV | head -n 1)"
    if [ -z "$version" ]; then
      echo "windows-deps: apt lists no source of $package (see $cache_root/apt/update.log)" >&2
      return 1
    fi
    echo "source $package $version"
  done
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
  echo "compilers $(dpkg-query -W -f='${Version} ' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
                      mingw-w64-x86-64-dev libz-mingw-w64-dev)"
  echo "gcc $("$host-gcc-posix" -dumpfullversion)"
  echo "cmake $(cmake --version | head -n 1)"
  echo "recipe $(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-16)"
}

# A cache folder is complete when its stamp, written after everything else, names this very build.
cache_complete()
{
  local dir="$1" description="$2"
  [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$description" ]
}

# Unpacks Debian's source of package $1 into $src and prints the folder and the version. The
# version in the key comes first; the newest version the archive lists may not be downloadable
# yet (security updates), so older listed ones are tried after it.
fetch_source() {
  local package="$1" wanted version
  wanted="$(sed -n "s/^source $package //p" <<< "$description")"
  for version in "$wanted" $(apt-cache "${debian_sources_apt[@]}" showsrc "$package" | sed -n 's/^Version: //p' \
                                 | sort -rV | uniq | grep -vxF "$wanted"); do
    rm -rf "$src/$package"
    mkdir -p "$src/$package"
    if (cd "$src/$package" && apt-get "${debian_sources_apt[@]}" source -qq "$package=$version" >/dev/null 2>&1); then
      echo "$(find "$src/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1) $version"
      return 0
    fi
    echo "windows-deps: $package $version could not be fetched, trying an older version" >&2
  done
  echo "windows-deps: no source of $package could be fetched (see $cache_root/apt/update.log)" >&2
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

# The Windows binaries carry these libraries: their licence texts go into the installer, from
# BUILD_DIR/deps/share/licenses/NAME/.
keep_licence() {
  local name="$1"; shift
  mkdir -p "$prefix/share/licenses/$name"
  cp "$@" "$prefix/share/licenses/$name/"
}

# Says which version of a library is built, and keeps it in the cache folder's list.
report()
{
  echo "windows-deps: $1 $2" >&2
  echo "$1 $2" >> "$prefix/versions"
}

# Builds every library into $prefix, from sources unpacked into $src and built in $work.
build_libraries()
{
  local fetched dir version
  keep_licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright

  # --- libpng ---------------------------------------------------------------------------------
  fetched="$(fetch_source libpng1.6)"
  read -r dir version <<<"$fetched"
  report libpng "$version"
  cmake_dep libpng "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
  keep_licence libpng "$dir/LICENSE"

  # --- libjpeg-turbo ----------------------------------------------------------------------------
  fetched="$(fetch_source libjpeg-turbo)"
  read -r dir version <<<"$fetched"
  report libjpeg-turbo "$version"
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

  # --- FFTW, single precision -------------------------------------------------------------------
  fetched="$(fetch_source fftw3)"
  read -r dir version <<<"$fetched"
  report fftw3f "$version"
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

  # --- FLAC (the renderer reads FLAC; Ogg Vorbis is left out of the Windows build) ------------------
  fetched="$(fetch_source flac)"
  read -r dir version <<<"$fetched"
  report flac "$version"
  # The stack protector and fortified sources would pull in libssp.
  cmake_dep flac "$dir" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF \
    -DWITH_FORTIFY_SOURCE=OFF
  keep_licence flac "$dir/COPYING.Xiph"

  # --- GoogleTest -------------------------------------------------------------------------------
  report googletest "$(dpkg-query -W -f='${Version}' googletest)"
  cmake_dep googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

main()
{
  if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
  fi
  mkdir -p "$1"
  local build_dir
  build_dir="$(cd "$1" && pwd)"
  src="$build_dir/deps-src"
  work="$build_dir/deps-build"
  cache_root="${FERROWAVE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ferrowave}"
  mkdir -p "$cache_root/windows-deps"

  # One build of a cache folder at a time, whichever clone asks for it.
  exec 9> "$cache_root/windows-deps/lock"
  flock 9

  debian_sources_prepare "$cache_root/apt"
  description="$(describe_build)"
  local key
  key="$(sha256sum <<< "$description" | cut -c1-16)"
  prefix="$cache_root/windows-deps/$key"

  if cache_complete "$prefix" "$description"; then
    echo "windows-deps: the libraries are cached in $prefix" >&2
  else
    echo "windows-deps: building the libraries into $prefix" >&2
    rm -rf "$prefix" "$src" "$work"
    mkdir -p "$prefix" "$src" "$work"
    build_libraries
    # The stamp goes last: a folder without it is a build that did not finish.
    echo "$description" > "$prefix/stamp.new"
    mv "$prefix/stamp.new" "$prefix/stamp"
    # The sources and build trees are not needed again: a library is rebuilt only from a new fetch.
    rm -rf "$work" "$src"
  fi

  # An earlier layout kept the libraries in the build folder itself.
  [ -L "$build_dir/deps" ] || rm -rf "$build_dir/deps"
  ln -sfn "$prefix" "$build_dir/deps"
  echo "windows-deps: ready in $build_dir/deps" >&2
}

# Sourced (by the tests) it only defines the functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
