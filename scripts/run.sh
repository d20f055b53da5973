#!/usr/bin/env bash
# The main job: builds the plug-in in every format of this platform and says where each one is.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir="${FERROWAVE_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target plugins

artefacts="$build_dir/Ferrowave_artefacts/Release"
echo
echo "Ferrowave is built:"
echo "  VST3:       $(realpath "$artefacts/VST3/Ferrowave.vst3")"
echo "  LV2:        $(realpath "$artefacts/LV2/Ferrowave.lv2")"
echo "  Standalone: $(realpath "$artefacts/Standalone/Ferrowave")"
