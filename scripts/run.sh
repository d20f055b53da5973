#!/usr/bin/env bash
# The main job: builds the plug-in in every format of this platform and the command-line tools,
# makes the demo clip, renders it through the default settings, and draws the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD"

build_dir="${FERROWAVE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target plugins ferrowave-render ferrowave-demo

"$build_dir/tools/ferrowave-demo" "$build_dir/demo" docs

artefacts="$build_dir/Ferrowave_artefacts/Release"
echo
echo "Ferrowave is built:"
echo "  VST3:       $(realpath "$artefacts/VST3/Ferrowave.vst3")"
echo "  LV2:        $(realpath "$artefacts/LV2/Ferrowave.lv2")"
echo "  Standalone: $(realpath "$artefacts/Standalone/Ferrowave")"
echo "  Renderer:   $(realpath "$build_dir/tools/ferrowave-render")  (--help for its options)"
