#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need, and the comma-decimal
# locale the tests run under. --windows adds what the Windows cross build and its tests need.
#
# Idempotent: when everything is there it changes nothing and asks for nothing, so a user without
# root runs it without a password. Run as root, it installs what is missing. Run as another user,
# it names everything that is missing in one message before any build starts, then asks sudo for
# it where a terminal can answer, and stops otherwise.
set -euo pipefail

windows=0
for argument in "$@"; do
  case "$argument" in
    --windows) windows=1 ;;
    -h|--help) echo "usage: scripts/setup.sh [--windows]"; exit 0 ;;
    *) echo "setup: unknown option $argument (try --help)" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake pkg-config ninja-build ccache
  juce-modules-source lv2-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libjpeg-dev libpng-dev zlib1g-dev
  libflac-dev libvorbis-dev libogg-dev libcurl4-gnutls-dev
  libgtest-dev googletest libbenchmark-dev libfftw3-dev
  xvfb xauth lilv-utils sordi fonts-dejavu-core
  clang-14 libclang-rt-14-dev
  locales
  file lintian desktop-file-utils git
)
if [ "$windows" -eq 1 ]; then
  # The MinGW-w64 compilers, zlib for MinGW, Wine to run the Windows programs, NSIS for the
  # installer, and dpkg-dev to unpack the Debian source packages scripts/windows-deps.sh builds.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine dpkg-dev nsis)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The tests save and restore settings under a locale whose decimal separator is a comma, as hosts
# that take their locale from a German desktop run. It is enabled in /etc/locale.gen, so that the
# next locale-gen (which any package that ships locales may trigger) keeps it.
locale_line="de_DE.UTF-8 UTF-8"
locale_present() { locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; }
locale_enabled() { grep -qxF "$locale_line" /etc/locale.gen 2>/dev/null; }
locale_needed=0
if [ "$(id -u)" -eq 0 ]; then
  { locale_present && locale_enabled; } || locale_needed=1
else
  # Another user's tests only need the locale to exist.
  locale_present || locale_needed=1
fi

[ ${#missing[@]} -gt 0 ] || [ "$locale_needed" -eq 1 ] || exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  {
    echo "setup: this machine lacks what the build and the tests need:"
    [ ${#missing[@]} -eq 0 ] || echo "  Debian packages: ${missing[*]}"
    [ "$locale_needed" -eq 0 ] || echo "  the locale $locale_line (enabled in /etc/locale.gen, then locale-gen)"
    echo "setup: as root, run: $0 $*"
  } >&2
  if ! command -v sudo >/dev/null || { ! [ -t 0 ] && ! sudo -n true 2>/dev/null; }; then
    echo "setup: stopping before the build; nothing was changed" >&2
    exit 1
  fi
  echo "setup: asking sudo to install them" >&2
  SUDO=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$locale_needed" -eq 1 ]; then
  echo "setup: enabling the $locale_line locale" >&2
  if grep -qE "^#[[:space:]]*${locale_line//./\\.}\$" /etc/locale.gen 2>/dev/null; then
    "${SUDO[@]}" sed -i -E "s/^#[[:space:]]*(${locale_line//./\\.})\$/\\1/" /etc/locale.gen
  elif ! locale_enabled; then
    echo "$locale_line" | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${SUDO[@]}" locale-gen >/dev/null
fi
