#!/usr/bin/env bash
# Runs the built Ferrowave LV2 and an eight-band peer (LSP Multiband Compressor Stereo x8 from
# Debian's lsp-plugins-lv2, all eight bands on, modern mode) over the same 60 s music-like file in
# our offline LV2 host, and prints for each block length the median CPU seconds per audio second
# of each and the ratio ours/peer. The two alternate within every round, so that load from other
# work on the machine falls on both alike: compare figures within one run, not across runs.
#
# Usage: bench/compare-lv2.sh [ROUNDS] [BLOCKS]      (defaults: 5 "512 64")
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
blocks="${2:-512 64}"
build_dir="${FERROWAVE_BUILD_DIR:-build}"
lv2_dir="$(realpath -m "$build_dir")/Ferrowave_artefacts/Release/LV2"
bundle="$lv2_dir/Ferrowave.lv2"
out_dir="$build_dir/bench"
host="$out_dir/ferrowave-lv2host"
music="$out_dir/music60.wav"
peer_uri="http://lsp-plug.in/plugins/lv2/mb_compressor_stereo"
# Band 1 is always on; cbe_1 to cbe_7 switch on bands 2 to 8. mode=1 is the modern mode (its default).
peer_controls=(-c mode=1 -c cbe_1=1 -c cbe_2=1 -c cbe_3=1 -c cbe_4=1 -c cbe_5=1 -c cbe_6=1 -c cbe_7=1)

if [ ! -f "$bundle/manifest.ttl" ]; then
  echo "compare-lv2: no LV2 bundle at $bundle; run ./scripts/run.sh first" >&2
  exit 1
fi

# Only this benchmark needs the host's libraries and the peer, so they are installed here rather
# than by scripts/setup.sh.
missing=()
for p in g++ pkg-config liblilv-dev libsndfile1-dev lv2-dev lsp-plugins-lv2; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "compare-lv2: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$out_dir"
if [ ! -x "$host" ] || [ bench/lv2host/Lv2Host.cpp -nt "$host" ] || [ bench/lv2host/MusicSignal.h -nt "$host" ]; then
  echo "compare-lv2: building $host" >&2
  # shellcheck disable=SC2046  # pkg-config's flags are meant to split into words
  g++ -O2 -std=c++17 bench/lv2host/Lv2Host.cpp -o "$host" $(pkg-config --cflags --libs lilv-0 sndfile)
fi
if [ ! -f "$music" ]; then
  "$host" --make-signal "$music.part" 60
  mv "$music.part" "$music"
fi

# Our URI is the one plug-in the bundle's manifest declares.
mapfile -t uris < <("$host" --list-plugins "$bundle")
if [ ${#uris[@]} -ne 1 ]; then
  echo "compare-lv2: expected one plug-in in $bundle, found ${#uris[@]}" >&2
  exit 1
fi
ours_uri="${uris[0]}"

export LV2_PATH="$lv2_dir:/usr/lib/lv2"

cpu_per_audio_second() { # BLOCK URI [-c SYMBOL=VALUE]...
  local line value
  line=$("$host" -q -b "$1" "${@:3}" "$2" "$music")
  value=$(sed -n 's/.* cpu_per_audio_s=\([0-9.]*\) .*/\1/p' <<<"$line")
  if [ -z "$value" ]; then
    echo "compare-lv2: no figure from the host for $2: $line" >&2
    return 1
  fi
  echo "$value"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Median CPU seconds per second of 48 kHz stereo audio over $rounds rounds"
echo "(ours: $ours_uri; peer: LSP Multiband Compressor Stereo x8, eight bands)"
for block in $blocks; do
  ours=()
  peer=()
  for round in $(seq 1 "$rounds"); do
    # Which one goes first alternates, so neither always runs right after the other.
    if [ $((round % 2)) -eq 1 ]; then
      ours+=("$(cpu_per_audio_second "$block" "$ours_uri")")
      peer+=("$(cpu_per_audio_second "$block" "$peer_uri" "${peer_controls[@]}")")
    else
      peer+=("$(cpu_per_audio_second "$block" "$peer_uri" "${peer_controls[@]}")")
      ours+=("$(cpu_per_audio_second "$block" "$ours_uri")")
    fi
  done
  ours_median=$(median "${ours[@]}")
  peer_median=$(median "${peer[@]}")
  awk -v b="$block" -v o="$ours_median" -v p="$peer_median" \
    'BEGIN { printf "block %-5s ours %.4f   peer %.4f   ours/peer %s\n", b, o, p, (p > 0 ? sprintf ("%.3f", o / p) : "n/a") }'
done
