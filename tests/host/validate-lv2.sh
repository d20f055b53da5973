#!/usr/bin/env bash
# Validates the built LV2 bundle against the LV2 specifications' schemas with lv2_validate (Debian's
# lv2-dev, which runs sord_validate over the specifications and the bundle).
#
# The framework's LV2 wrapper writes the bundle's description, and a few of its conventions are
# reported by the schemas: parameters carry lv2:portProperty although they are not ports, the
# state's program property has no label, doap:maintainer and doap:release sit on the plug-in, and
# the UI lists its features with lv2:optionalFeature and lv2:extensionData. Those findings are
# listed below; any other error, and a manifest without the plug-in's URI, fail the test.
set -euo pipefail

bundle=$1
uri=$2

grep -q "<$uri>" "$bundle/manifest.ttl" || { echo "manifest.ttl does not declare <$uri>"; exit 1; }
grep -q "a lv2:Plugin" "$bundle/manifest.ttl" || { echo "manifest.ttl declares no lv2:Plugin"; exit 1; }

# lv2_validate exits with 1 when it reports findings (the wrapper's conventions always give some),
# so its status alone says nothing: the findings are counted below and must add up to the number
# its closing line states. A missing validator, a crash, a skipped bundle file or a report without
# that line fails the test.
command -v lv2_validate > /dev/null || { echo "lv2_validate is not installed (Debian package lv2-dev)"; exit 1; }
status=0
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || status=$?
echo "$report" | tail -1
if [ "$status" -gt 1 ]; then
  echo "lv2_validate failed with status $status"
  exit 1
fi
if grep -q "^Skipping file $bundle/" <<< "$report"; then
  grep "^Skipping file $bundle/" <<< "$report"
  exit 1
fi
if ! grep -qE '^Found [0-9]+ errors among [0-9]+ files' <<< "$report"; then
  echo "lv2_validate printed no closing line"
  exit 1
fi

# Each finding is an "error:" line followed by its subject, predicate and object, one per line.
echo "$report" | awk -v uri="$uri" -v status="$status" '
    function known(message, subject, predicate, object) {
        if (message ~ /Subject not in domain <http:\/\/lv2plug.in\/ns\/lv2core#Port>/ \
            && predicate == "http://lv2plug.in/ns/lv2core#portProperty" \
            && (object ~ /#toggled$/ || object ~ /#enumeration$/)) return 1
        if ((message ~ /Use of undefined property/ || message ~ /has no label/) && predicate == uri ":Program") return 1
        if (message ~ /Subject not in domain <http:\/\/usefulinc.com\/ns\/doap#Project>/ \
            && subject == uri && (predicate ~ /doap#release$/ || predicate ~ /doap#maintainer$/)) return 1
        if (message ~ /Object not in range <http:\/\/lv2plug.in\/ns\/lv2core#(Feature|ExtensionData)>/ && subject == uri ":UI") return 1
        return 0
    }
    function check() {
        if (message == "") return
        total++
        if (known(message, field[1], field[2], field[3])) allowed++
        else { unknown++; print "unexpected: " message " | " field[1] " | " field[2] " | " field[3] }
        message = ""
    }
    /^error:/ { check(); message = $0; n = 0; next }
    /^[[:space:]]+[^[:space:]]/ { if (message != "" && n < 3) { field[++n] = $1; if (n == 3) check() } next }
    /^Found [0-9]+ errors among/ { stated = $2 }
    END {
        check()
        printf "%d findings, %d of them the wrapper'"'"'s known conventions, %d unexpected\n", total, allowed, unknown
        if (total != stated) { printf "lv2_validate stated %d errors, but %d were read\n", stated, total; exit 1 }
        if ((total > 0) != (status == 1)) { printf "lv2_validate exited with %d after %d findings\n", status, total; exit 1 }
        exit unknown > 0
    }'
