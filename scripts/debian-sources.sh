# Debian's source packages without touching the machine's apt sources. Sourced by
# scripts/windows-deps.sh and by its test; not run on its own.
#
#   debian_sources_prepare DIR   writes a private apt configuration into DIR (its own source list,
#                                index lists and caches), downloads the source indexes and fills
#                                the array debian_sources_apt with the options that point apt-get
#                                and apt-cache at it.
#
# The private source list has a deb-src entry for every deb entry the machine's apt reads
# (${FERROWAVE_APT_ETC:-/etc/apt}: the one-line sources.list, *.list and deb822 *.sources files),
# with their keyring options, so it works whether or not the machine lists deb-src entries, in
# whichever form, and needs no root: the system's sources, lists and locks are never written.

# Prints, for a one-line sources.list file, the deb-src line of each active deb line. Options
# other than the keyring and trust ones describe binary indexes only and are left out.
debian_sources_from_list()
{
  awk '
    /^[ \t]*deb[ \t]/ {
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      kept = ""
      if (substr(line, 1, 1) == "[") {
        options = substr(line, 2, index(line, "]") - 2)
        line = substr(line, index(line, "]") + 1)
        count = split(options, option, /[ \t]+/)
        for (i = 1; i <= count; i++)
          if (option[i] ~ /^(signed-by|trusted)=/) kept = kept (kept == "" ? "" : " ") option[i]
      }
      sub(/#.*$/, "", line)
      sub(/^[ \t]+/, "", line)
      sub(/[ \t]+$/, "", line)
      if (line == "") next
      print "deb-src " (kept == "" ? "" : "[" kept "] ") line
    }' "$1"
}

# Prints, for a deb822 .sources file, each enabled stanza whose types include deb again as a
# deb-src stanza. Every other field (URIs, Suites, Components, an inline Signed-By key) is kept
# as it stands.
debian_sources_from_deb822()
{
  awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      binary = 0; enabled = 1; out = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        lower = tolower(line)
        if (lower ~ /^types:/) {
          value = substr(line, 7)
          if (value ~ /(^|[ \t])deb([ \t]|$)/) binary = 1
          line = "Types: deb-src"
        } else if (lower ~ /^enabled:[ \t]*no[ \t]*$/) {
          enabled = 0
        }
        out = out line "\n"
      }
      if (binary && enabled) printf "%s\n", out
    }' "$1"
}

debian_sources_prepare()
{
  local dir="$1" etc="${FERROWAVE_APT_ETC:-/etc/apt}" file
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  rm -f "$dir/sources.list.d/"*
  : > "$dir/sources.list"
  [ ! -f "$etc/sources.list" ] || debian_sources_from_list "$etc/sources.list" >> "$dir/sources.list"
  for file in "$etc/sources.list.d/"*.list; do
    [ ! -f "$file" ] || debian_sources_from_list "$file" >> "$dir/sources.list"
  done
  for file in "$etc/sources.list.d/"*.sources; do
    [ ! -f "$file" ] || debian_sources_from_deb822 "$file" > "$dir/sources.list.d/$(basename "$file")"
  done

  # Downloads run as the invoking user: the folder may be one apt's own download user cannot
  # enter (a home folder), and nothing here needs root.
  debian_sources_apt=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=$dir/sources.list.d"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
  )
  if ! grep -qs . "$dir/sources.list" "$dir/sources.list.d/"*; then
    echo "debian-sources: apt's sources in $etc list no deb entry to take source packages from" >&2
    return 1
  fi
  # A source that cannot be reached (a third-party one, say) is reported and passed over; whether
  # the wanted source package is then found is the caller's question.
  apt-get "${debian_sources_apt[@]}" -qq update >"$dir/update.log" 2>&1 \
    || echo "debian-sources: apt-get update reported problems (see $dir/update.log); going on" >&2
}
