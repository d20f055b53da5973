#!/usr/bin/env bash
# The main job: builds the plug-in in every format of this platform and the command-line tools,
# makes the demo clip, renders it through the default settings, and draws the pictures into the
# build folder. With --update-docs it also copies the pictures into docs/, the README's pictures;
# they are the same bytes on every run, so a refresh without a change in the code changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

update_docs=0
for argument in "$@"; do
  case "$argument" in
    --update-docs) update_docs=1 ;;
    -h|--help) echo "usage: scripts/run.sh [--update-docs]"; exit 0 ;;
    *) echo "run.sh: unknown option $argument (try --help)" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD"

build_dir="${FERROWAVE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target plugins ferrowave-render ferrowave-demo

"$build_dir/tools/ferrowave-demo" "$build_dir/demo" "$build_dir/pictures"
cp "$build_dir/artwork/contact-sheet.png" "$build_dir/pictures/artwork.png"

if [ "$update_docs" -eq 1 ]; then
  for picture in "$build_dir"/pictures/*.png; do
    # Only a picture whose bytes changed is written, so an unchanged one keeps its file untouched.
    cmp -s "$picture" "docs/$(basename "$picture")" || cp "$picture" docs/
  done
  echo "docs/ refreshed from $build_dir/pictures"
fi

artefacts="$build_dir/Ferrowave_artefacts/Release"
echo
echo "Ferrowave is built:"
echo "  VST3:       $(realpath "$artefacts/VST3/Ferrowave.vst3")"
echo "  LV2:        $(realpath "$artefacts/LV2/Ferrowave.lv2")"
echo "  CLAP:       $(realpath "$artefacts/CLAP/Ferrowave.clap")"
echo "  Standalone: $(realpath "$artefacts/Standalone/Ferrowave")"
echo "  Renderer:   $(realpath "$build_dir/tools/ferrowave-render")  (--help for its options)"
echo "  Pictures:   $(realpath "$build_dir/pictures")"
