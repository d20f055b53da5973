#!/usr/bin/env bash
# Makes the Debian package build/ferrowave_<version>_<architecture>.deb from the build's own
# artefacts with CPack (the rules are in cmake/Install.cmake), then checks it with lintian.
# Builds what is missing first, as scripts/run.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
lint=1
for argument in "$@"; do
  case "$argument" in
    --no-build) build=0 ;;
    --no-lint) lint=0 ;;
    -h|--help)
      cat <<'EOF'
usage: scripts/package.sh [--no-build] [--no-lint]

  --no-build   fail if the build is missing instead of building it
  --no-lint    skip lintian
The build folder is $FERROWAVE_BUILD_DIR (default: build); the package is written into it.
EOF
      exit 0 ;;
    *) echo "package.sh: unknown option $argument (try --help)" >&2; exit 2 ;;
  esac
done

build_dir="${FERROWAVE_BUILD_DIR:-build}"
if [ "$build" -eq 1 ]; then
  bash scripts/setup.sh
  export CCACHE_BASEDIR="$PWD"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$build_dir" --target plugins ferrowave-render
fi

for path in "$build_dir/CPackConfig.cmake" "$build_dir/Ferrowave_artefacts/Release/Standalone/Ferrowave" \
            "$build_dir/tools/ferrowave-render" "$build_dir/artwork/icon-256.png"; do
  if [ ! -e "$path" ]; then
    echo "package.sh: $path is missing; build first (scripts/run.sh) or run without --no-build" >&2
    exit 1
  fi
done
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (Debian package dpkg-dev)" >&2; exit 1; }
done

# CPack's own log names the package it wrote.
log="$build_dir/package/cpack.log"
mkdir -p "$build_dir/package"
if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/package" > "$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed" >&2
  exit 1
fi
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)"
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  cat "$log" >&2
  echo "package.sh: cpack wrote no package" >&2
  exit 1
fi

echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'

if [ "$lint" -eq 1 ]; then
  if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (apt-get install lintian); the package was not checked"
  else
    # Errors and warnings fail the script; notes are printed for the record.
    lintian --display-info --fail-on warning "$deb"
    echo "lintian: no errors or warnings"
  fi
fi
