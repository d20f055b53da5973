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

report=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
echo "$report" | tail -1

# Each finding is an "error:" line followed by its subject, predicate and object, one per line.
echo "$report" | awk -v uri="$uri" '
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
    END {
        check()
        printf "%d findings, %d of them the wrapper'"'"'s known conventions, %d unexpected\n", total, allowed, unknown
        exit unknown > 0
    }'
