# Cross build for Windows x64 from Debian with MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need), e.g.
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DFERROWAVE_WINDOWS_DEPS=build-windows/deps
# scripts/build-windows.sh does this after building the libraries Debian ships only for Linux.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (FERROWAVE_MINGW_TRIPLE x86_64-w64-mingw32)
set (CMAKE_C_COMPILER   ${FERROWAVE_MINGW_TRIPLE}-gcc-posix)
set (CMAKE_CXX_COMPILER ${FERROWAVE_MINGW_TRIPLE}-g++-posix)
set (CMAKE_RC_COMPILER  ${FERROWAVE_MINGW_TRIPLE}-windres)
set (CMAKE_AR           ${FERROWAVE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set (CMAKE_RANLIB       ${FERROWAVE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built libraries (libpng, libjpeg-turbo, FFTW, FLAC, GoogleTest) live in one prefix.
# The variable is passed on to try_compile projects, which re-read this file.
set (FERROWAVE_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built libraries (scripts/windows-deps.sh)")
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERROWAVE_WINDOWS_DEPS)
if (FERROWAVE_WINDOWS_DEPS)
    get_filename_component (FERROWAVE_WINDOWS_DEPS "${FERROWAVE_WINDOWS_DEPS}" ABSOLUTE)
endif()

# Libraries, headers and packages come from the MinGW sysroot and that prefix only, never from
# the Linux system; programs (pkg-config, juceaide) from the build machine.
set (CMAKE_FIND_ROOT_PATH /usr/${FERROWAVE_MINGW_TRIPLE} ${FERROWAVE_WINDOWS_DEPS})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's CMake package is a build-machine package (juceaide is a Linux program run during the
# build), so it is named directly rather than searched for inside the roots above.
set (JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")

# GCC cannot keep the Win64 stack 32-byte aligned for AVX spills (GCC bug 54412): the assembler
# encodes every aligned vector move as an unaligned one, which costs nothing on aligned data and
# cannot fault on a misaligned stack slot of the AVX2 code paths.
set (CMAKE_C_FLAGS_INIT   "-Wa,-muse-unaligned-vector-move")
set (CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# The C and C++ runtimes and winpthread linked in, so the binaries import only system DLLs.
set (CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release binaries ship without symbols: the VST3 module shrinks to a fraction.
set (CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT    "-s")
set (CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set (CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# ctest (and the build's artwork step) run the programs under Wine, in a Wine prefix of the build
# folder's own, quietly, and without the .NET and browser components a new prefix offers to fetch.
find_program (FERROWAVE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if (FERROWAVE_WINE)
    set (CMAKE_CROSSCOMPILING_EMULATOR
         env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" "${FERROWAVE_WINE}")
endif()
