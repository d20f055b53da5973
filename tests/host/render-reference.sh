#!/usr/bin/env bash
# Writes the demo music and a renderer's output of it (default settings, blocks of 512, float) into
# a folder, for the host test to compare the hosted plug-in against:
#   render-reference.sh FERROWAVE_DEMO FERROWAVE_RENDER FOLDER
set -euo pipefail
demo="$1" render="$2" folder="$3"
mkdir -p "$folder"
"$demo" --music-only "$folder" > /dev/null
"$render" --quiet --float --block 512 "$folder/demo-input.wav" "$folder/reference-output.wav"
