#!/usr/bin/env bash
# tests/setup/check-debian-sources.sh: the Windows build's source packages are found whatever form
# the machine's apt sources take. Each case writes an apt configuration into a scratch folder
# (deb822 or one-line, with, without or with commented deb-src entries, both forms at once, and an
# unreachable third-party source beside them), points scripts/debian-sources.sh at it and asks apt
# for the download of every source package scripts/windows-deps.sh builds (a dry run). The
# machine's own apt configuration must be the same bytes afterwards. Then the cache check of
# scripts/windows-deps.sh must refuse a folder whose build did not finish.
set -uo pipefail

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
source "$source_dir/tests/install/checks.sh"
source "$source_dir/scripts/debian-sources.sh"
source "$source_dir/scripts/windows-deps.sh"
set +e  # the sourced script sets -e; a check here reports a failure and goes on

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrowave-sources-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
machine_apt() { find /etc/apt -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum; }
machine_before="$(machine_apt)"

deb822()
{
  cat <<STANZAS
Types: $1
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: $keyring

Types: $1
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: $keyring
STANZAS
}
one_line()
{
  local kind
  for kind in "$@"; do
    echo "$kind http://deb.debian.org/debian $codename main"
    echo "$kind http://deb.debian.org/debian $codename-updates main"
    echo "$kind http://deb.debian.org/debian-security $codename-security main"
  done
}
third_party() { echo "deb [signed-by=$keyring] http://127.0.0.1:9/debian $codename main"; }

# Writes the case named $1 into the folder $2 (an /etc/apt of its own).
write_case()
{
  local etc="$2"
  rm -rf "$etc" && mkdir -p "$etc/sources.list.d"
  case "$1" in
    deb822-without-deb-src) deb822 deb > "$etc/sources.list.d/debian.sources" ;;
    deb822-with-deb-src) deb822 "deb deb-src" > "$etc/sources.list.d/debian.sources" ;;
    deb822-disabled-then-enabled)
      { deb822 deb | sed 's/^Types: deb$/Types: deb\nEnabled: no/'; echo; deb822 deb; } > "$etc/sources.list.d/debian.sources" ;;
    one-line-without-deb-src) one_line deb > "$etc/sources.list" ;;
    one-line-with-deb-src) one_line deb deb-src > "$etc/sources.list" ;;
    one-line-commented-deb-src) { one_line deb; one_line deb-src | sed 's/^/# /'; } > "$etc/sources.list" ;;
    both-forms-and-a-third-party)
      one_line deb > "$etc/sources.list"
      deb822 deb > "$etc/sources.list.d/debian.sources"
      third_party > "$etc/sources.list.d/elsewhere.list" ;;
  esac
}

finds_every_source()
{
  local package
  for package in "${debian_packages[@]}"; do
    apt-get "${debian_sources_apt[@]}" source --print-uris "$package" > "$work/uris" 2>&1 || return 1
    grep -q "^'http://deb\.debian\.org/.*/${package}_[^']*\.dsc'" "$work/uris" || { cat "$work/uris"; return 1; }
  done
}

echo "== Debian's source packages, found through a private apt configuration"
for case_name in deb822-without-deb-src deb822-with-deb-src deb822-disabled-then-enabled \
                 one-line-without-deb-src one-line-with-deb-src one-line-commented-deb-src \
                 both-forms-and-a-third-party; do
  write_case "$case_name" "$work/etc"
  # One private folder for all cases: apt keeps the indexes it already has.
  FERROWAVE_APT_ETC="$work/etc" debian_sources_prepare "$work/private" 2> "$work/prepare.log"
  check "$case_name: apt finds the source of every library" finds_every_source
done
check "the machine's apt configuration is unchanged" test "$machine_before" = "$(machine_apt)"

echo "== the libraries' cache"
description=$'source libpng1.6 1.6.39-2\ngcc 12'
cache="$work/cache"
mkdir -p "$cache"
check "an empty folder (a build that was interrupted) is not complete" fails cache_complete "$cache" "$description"
echo "$description" > "$cache/stamp"
check "a folder whose stamp names this build is complete" cache_complete "$cache" "$description"
check "a folder built from another version is not complete" fails cache_complete "$cache" "${description/39-2/39-3}"
printf 'source libpng1.6 1.6.39-2\n' > "$cache/stamp"
check "a folder with a cut-off stamp is not complete" fails cache_complete "$cache" "$description"

checks_summary "apt sources and the libraries' cache"
