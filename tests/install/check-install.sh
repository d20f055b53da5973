#!/usr/bin/env bash
# tests/install/check-install.sh BUILD_DIR: installs the built Ferrowave for a user (a temporary
# HOME) and under a temporary DESTDIR with scripts/install.sh, checks every file, installs again,
# uninstalls twice and checks that exactly the files that were there before remain; then makes the
# Debian package with scripts/package.sh and checks its contents, its dependencies and lintian.
# Nothing is built: the build folder must hold the plug-ins, the renderer and the artwork.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: tests/install/check-install.sh BUILD_DIR" >&2
  exit 2
fi
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
artefacts="$build/Ferrowave_artefacts/Release"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrowave-install-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

source "$source_dir/tests/install/checks.sh"

# Every file, folder and link under a folder with its mode, and every file's checksum.
listing()
{
  (cd "$1" && find . -mindepth 1 -printf '%y %m %p -> %l\n' | LC_ALL=C sort \
     && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum)
}
same_listing() { diff <(cat "$1") <(listing "$2"); }

# Outputs are taken whole before they are matched: grep -q would stop reading early, and the
# writer's broken pipe would count as a failure under pipefail.
is_elf() { local type; type="$(file -b "$1")" && [[ "$type" == "ELF 64-bit"* ]]; }
is_stripped() { local type; type="$(file -b "$1")" && [[ "$type" == "ELF 64-bit"*", stripped"* ]]; }
# A host finds a CLAP by this one exported symbol.
exports_clap_entry() { local symbols; symbols="$(nm -D --defined-only "$1")" && grep -qw clap_entry <<< "$symbols"; }
# The FFTW linked into a plug-in stays its own: exported, its functions could bind to a host's
# copy of FFTW (another version, another planner) instead of the plug-in's.
exports_no_fftw() { local symbols; symbols="$(nm -D --defined-only "$1")" && ! grep -q fftw <<< "$symbols"; }
is_png() { local type; type="$(file -b "$1")" && [[ "$type" == "PNG image data, $2 x $2, 8-bit/color RGBA"* ]]; }
has_line() { grep -qxF -- "$2" "$1"; }
# fails_saying TEXT COMMAND...: the command fails and says why.
fails_saying() { local text="$1"; shift; ! "$@" > "$work/out" 2>&1 && grep -qF -- "$text" "$work/out"; }
lv2_lists_uri()
{
  local plugins info
  plugins="$(LV2_PATH="$1" lv2ls)" && info="$(LV2_PATH="$1" lv2info "$uri")" || return 1
  grep -qxF "$uri" <<< "$plugins" && grep -qF "Binary:            file://${1// /%20}/Ferrowave.lv2/libFerrowave.so" <<< "$info"
}
same_ttl() { for t in "$artefacts"/LV2/Ferrowave.lv2/*.ttl; do cmp "$t" "$1/$(basename "$t")" || return 1; done; }
renders_parameters() { local list; list="$("$1" --list-parameters)" && grep -q '^release ' <<< "$list"; }
# Every file that appeared under ROOT since the listing BEFORE is named in the manifest.
manifest_covers()
{
  local root="$1" before="$2" manifest="$3" strip="$4" path
  while IFS= read -r path; do
    [ "$root/$path" = "$manifest" ] && continue
    grep -qxF "file $strip/$path" "$manifest" || { echo "not in the manifest: $path"; return 1; }
  done < <(comm -13 <(sed -n 's/^f [0-7]* \.\/\(.*\) -> $/\1/p' "$before" | LC_ALL=C sort) \
                    <(cd "$root" && find . -type f -printf '%P\n' | LC_ALL=C sort))
}

app_id="$(sed -n 's/^Icon=//p' "$build/packaging/"*.desktop 2>/dev/null | head -n 1)"
# The plug-in is the manifest's first subject.
uri="$(grep -o '^<[^>]*>' "$artefacts/LV2/Ferrowave.lv2/manifest.ttl" 2> /dev/null | head -n 1 | tr -d '<>')"
arch_dir="$(basename "$(dirname "$(find "$artefacts/VST3/Ferrowave.vst3/Contents" -name '*.so' | head -n 1)")")"

check "the build has the desktop entry (configured with the install rules)" test -n "$app_id"
check "the build has the LV2 bundle and its URI" test -n "$uri"

#===================================================================================================
echo "== the application icon"
generator="$build/tools/artwork/ferrowave-artwork"
"$generator" "$work/artwork-1" > /dev/null 2>&1
"$generator" "$work/artwork-2" > /dev/null 2>&1
for size in 256 48; do
  check "icon-$size.png is a ${size}x$size RGBA picture" is_png "$build/artwork/icon-$size.png" "$size"
  check "icon-$size.png has the same bytes on every run" cmp "$work/artwork-1/icon-$size.png" "$work/artwork-2/icon-$size.png"
  check "icon-$size.png in the build is what the generator draws" cmp "$work/artwork-1/icon-$size.png" "$build/artwork/icon-$size.png"
done

#===================================================================================================
echo "== per-user install"
home="$work/home with space"
mkdir -p "$home/.local/bin" "$home/.lv2/Other.lv2" "$home/.local/share/applications"
echo "#!/bin/sh" > "$home/.local/bin/other-tool"; chmod 755 "$home/.local/bin/other-tool"
echo "# another plug-in" > "$home/.lv2/Other.lv2/manifest.ttl"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool\n' > "$home/.local/share/applications/other.desktop"
listing "$home" > "$work/home-before"

user_install() { env HOME="$home" FERROWAVE_BUILD_DIR="$build" bash "$source_dir/scripts/install.sh" --no-build "$@"; }

check "--no-build fails when the build is missing" \
  fails_saying "is missing" env HOME="$home" FERROWAVE_BUILD_DIR="$work/no-build" bash "$source_dir/scripts/install.sh" --no-build
check "... and leaves HOME as it was" same_listing "$work/home-before" "$home"

check "install.sh --help" bash "$source_dir/scripts/install.sh" --help
check "install.sh runs" user_install

vst3="$home/.vst3/Ferrowave.vst3/Contents/$arch_dir/Ferrowave.so"
lv2="$home/.lv2/Ferrowave.lv2"
check "VST3 binary in ~/.vst3" is_elf "$vst3"
check "VST3 binary is stripped" is_stripped "$vst3"
check "LV2 binary in ~/.lv2" is_elf "$lv2/libFerrowave.so"
check "CLAP in ~/.clap/Ferrowave, stripped" is_stripped "$home/.clap/Ferrowave/Ferrowave.clap"
check "the CLAP exports its entry" exports_clap_entry "$home/.clap/Ferrowave/Ferrowave.clap"
for plugin in "$vst3" "$lv2/libFerrowave.so" "$home/.clap/Ferrowave/Ferrowave.clap"; do
  check "${plugin#"$home/"} exports none of the FFTW linked into it" exports_no_fftw "$plugin"
done
check "LV2 Turtle files are the build's" same_ttl "$lv2"
check "lilv finds the plug-in in ~/.lv2" lv2_lists_uri "$home/.lv2"
check "standalone application in ~/.local/bin" test -x "$home/.local/bin/Ferrowave"
check "standalone application is stripped" is_stripped "$home/.local/bin/Ferrowave"
check "ferrowave-render in ~/.local/bin runs" renders_parameters "$home/.local/bin/ferrowave-render"
desktop="$home/.local/share/applications/$app_id.desktop"
check "desktop entry names the installed program" has_line "$desktop" "Exec=\"$home/.local/bin/Ferrowave\""
check "desktop entry has the icon" has_line "$desktop" "Icon=$app_id"
check "desktop entry has the categories" has_line "$desktop" "Categories=AudioVideo;Audio;"
if command -v desktop-file-validate > /dev/null; then
  check "desktop entry validates" desktop-file-validate "$desktop"
fi
for size in 256 48; do
  check "${size}x$size icon in ~/.local/share/icons" cmp "$build/artwork/icon-$size.png" "$home/.local/share/icons/hicolor/${size}x$size/apps/$app_id.png"
done
check "manual pages in ~/.local/share/man" test -s "$home/.local/share/man/man1/ferrowave-render.1.gz" -a -s "$home/.local/share/man/man1/Ferrowave.1.gz"
check "licence in ~/.local/share/doc" cmp "$source_dir/LICENSE" "$home/.local/share/doc/ferrowave/LICENSE"
for font in Inter NotoSansMono LexendExa; do
  check "$font licence in ~/.local/share/doc" cmp "$source_dir/resources/fonts/$font-OFL.txt" "$home/.local/share/doc/ferrowave/$font-OFL.txt"
done
manifest="$home/.local/share/ferrowave/installed-files.txt"
check "manifest lists every installed file" manifest_covers "$home" "$work/home-before" "$manifest" "$home"
check "the other tool, plug-in and entry are untouched" \
  diff <(grep -e other -e Other "$work/home-before") <(listing "$home" | grep -e other -e Other)

# The installed copies in a host, found as a DAW finds them: the VST3 by its place in ~/.vst3, the
# LV2 through the host's ordinary search of ~/.lv2. What the host itself leaves in HOME (settings
# folders) is not the installer's and is removed before the listings are compared.
host_test="$build/tests/FerrowaveHostTests_artefacts/Release/FerrowaveHostTests"
host_filter='*ReportsItsIdentity*:*ReportsItsLatency*:*RestoresStateThroughTheHostApi*:*RendersMusicAlignedAndProcessed*'
hosts_installed()
{
  local home_dir="$1" vst3_bundle="$2" output
  output="$(env HOME="$home_dir" FERROWAVE_HOST_HOME="$home_dir" FERROWAVE_HOST_VST3="$vst3_bundle" \
              "$host_test" --gtest_filter="$host_filter" 2>&1)" || { echo "$output" | tail -n 40; return 1; }
  grep -q '^\[  PASSED  \] 8 tests' <<< "$output" || { echo "$output" | tail -n 20; return 1; }
}
# The installed CLAP in our CLAP host: identity, latency, state and a render, from the file a host
# would load.
clap_test="$build/tests/FerrowaveClapTests"
clap_filter='ClapIdentity.*:ClapLatency.*:ClapState.*:ClapRendering.MatchesTheProcessorBitForBit'
hosts_installed_clap()
{
  local output
  output="$(env FERROWAVE_CLAP="$1" xvfb-run -a "$clap_test" --gtest_filter="$clap_filter" 2>&1)" || { echo "$output" | tail -n 40; return 1; }
  grep -qF "[ clap ] testing $1" <<< "$output" && grep -q '^\[  PASSED  \] 6 tests' <<< "$output" || { echo "$output" | tail -n 20; return 1; }
}
if [ -x "$clap_test" ]; then
  check "our CLAP host loads the CLAP installed in ~/.clap" hosts_installed_clap "$home/.clap/Ferrowave/Ferrowave.clap"
fi
if [ -x "$host_test" ]; then
  listing "$home" > "$work/home-before-host"
  check "a host loads the installed VST3 and LV2" hosts_installed "$home" "$home/.vst3/Ferrowave.vst3"
  (cd "$home" && comm -13 <(sed -n 's/^. [0-7]* \.\/\([^/]*\) -> .*$/\1/p' "$work/home-before-host" | sort -u) \
                          <(find . -mindepth 1 -maxdepth 1 -printf '%P\n' | sort) | while IFS= read -r extra; do rm -rf "./$extra"; done)
else
  check "the host test is built ($host_test)" false
fi

listing "$home" > "$work/home-installed"
check "installing again succeeds" user_install
check "... and changes nothing" same_listing "$work/home-installed" "$home"

# A file an older install put there that this one no longer has is ours, and goes.
mkdir -p "$home/.vst3/Ferrowave.vst3/Contents/Resources"
echo old > "$home/.vst3/Ferrowave.vst3/Contents/Resources/old.txt"
{ cat "$manifest"; echo "file $home/.vst3/Ferrowave.vst3/Contents/Resources/old.txt"
  echo "dir $home/.vst3/Ferrowave.vst3/Contents/Resources"; } > "$work/manifest" && cp "$work/manifest" "$manifest"
check "installing over an older install succeeds" user_install
check "... and removes the files the older one had and this one has not" same_listing "$work/home-installed" "$home"

check "uninstall succeeds" user_install --uninstall
check "... and leaves exactly what was there before" same_listing "$work/home-before" "$home"
check "uninstalling again succeeds" user_install --uninstall
check "... and changes nothing" same_listing "$work/home-before" "$home"

listing "$artefacts/LV2/Ferrowave.lv2" > "$work/build-lv2"
ln -s "$artefacts/LV2/Ferrowave.lv2" "$home/.lv2/Ferrowave.lv2"
check "install refuses to write through a linked bundle" fails_saying "is a symbolic link" user_install
check "... and the build's bundle is untouched" same_listing "$work/build-lv2" "$artefacts/LV2/Ferrowave.lv2"
rm "$home/.lv2/Ferrowave.lv2"
check "... and leaves HOME as it was" same_listing "$work/home-before" "$home"

#===================================================================================================
echo "== system install into DESTDIR"
destdir="$work/root"
home2="$work/home2"
mkdir -p "$destdir" "$home2"
listing "$destdir" > "$work/root-before"
listing "$home2" > "$work/home2-before"
system_install() { env HOME="$home2" DESTDIR="$destdir" FERROWAVE_BUILD_DIR="$build" bash "$source_dir/scripts/install.sh" --system --no-build "$@"; }

check "install.sh --system runs" system_install
usr="$destdir/usr/local"
check "VST3 binary in lib/vst3" is_elf "$usr/lib/vst3/Ferrowave.vst3/Contents/$arch_dir/Ferrowave.so"
check "LV2 bundle in lib/lv2" same_ttl "$usr/lib/lv2/Ferrowave.lv2"
check "CLAP in lib/clap/Ferrowave" is_elf "$usr/lib/clap/Ferrowave/Ferrowave.clap"
check "lilv finds the plug-in in lib/lv2" lv2_lists_uri "$usr/lib/lv2"
check "standalone application in bin" is_elf "$usr/bin/Ferrowave"
check "ferrowave-render in bin runs" renders_parameters "$usr/bin/ferrowave-render"
check "desktop entry runs the program by name" has_line "$usr/share/applications/$app_id.desktop" "Exec=Ferrowave"
for size in 256 48; do
  check "${size}x$size icon in share/icons" is_png "$usr/share/icons/hicolor/${size}x$size/apps/$app_id.png" "$size"
done
check "licence in share/doc" cmp "$source_dir/LICENSE" "$usr/share/doc/ferrowave/LICENSE"
check "manifest names files without DESTDIR" has_line "$usr/share/ferrowave/installed-files.txt" "file /usr/local/bin/Ferrowave"
check "manifest lists every installed file" manifest_covers "$destdir" "$work/root-before" "$usr/share/ferrowave/installed-files.txt" ""
check "HOME is untouched" same_listing "$work/home2-before" "$home2"
check "nothing outside DESTDIR/usr/local" test -z "$(cd "$destdir" && find . -mindepth 1 -not -path './usr' -not -path './usr/local' -not -path './usr/local/*')"

listing "$destdir" > "$work/root-installed"
check "installing again succeeds" system_install
check "... and changes nothing" same_listing "$work/root-installed" "$destdir"
check "uninstall succeeds" system_install --uninstall
check "... and leaves exactly what was there before" same_listing "$work/root-before" "$destdir"
check "uninstalling again succeeds" system_install --uninstall
check "... and changes nothing" same_listing "$work/root-before" "$destdir"

#===================================================================================================
echo "== Debian package"
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$build/ferrowave_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
check "package.sh makes $(basename "$deb")" env FERROWAVE_BUILD_DIR="$build" bash "$source_dir/scripts/package.sh" --no-build --no-lint
check "the package is where package.sh says" test -f "$deb"

pkg="$work/package"
dpkg-deb -x "$deb" "$pkg" 2> /dev/null
dpkg-deb -I "$deb" > "$work/control" 2>&1
control_field() { dpkg-deb -f "$deb" "$1"; }
depends="$(control_field Depends 2> /dev/null)"
echo "      Depends: $depends"

check "package name, version and section" test "$(control_field Package)/$(control_field Version)/$(control_field Section)" = "ferrowave/$version/sound"
check "package has a maintainer and a homepage" test -n "$(control_field Maintainer)" -a -n "$(control_field Homepage)"
check "dpkg-deb -I shows the dependencies" grep -q '^ Depends: .*libc6 (>= ' "$work/control"
check "dependencies come from the binaries (shlibdeps)" bash -c '[[ "$1" == *"libasound2 (>= "* && "$1" == *"libfreetype6 (>= "* && "$1" == *"libstdc++6 (>= "* ]]' _ "$depends"
check "FFTW is linked in, not a dependency" bash -c '[[ "$1" != *fftw* ]]' _ "$depends"
check "everything is under /usr" test -z "$(cd "$pkg" && find . -mindepth 1 -not -path ./usr -not -path './usr/*')"
check "VST3 binary in /usr/lib/vst3, stripped" is_stripped "$pkg/usr/lib/vst3/Ferrowave.vst3/Contents/$arch_dir/Ferrowave.so"
check "LV2 binary in /usr/lib/lv2, stripped" is_stripped "$pkg/usr/lib/lv2/Ferrowave.lv2/libFerrowave.so"
check "LV2 Turtle files are the build's" same_ttl "$pkg/usr/lib/lv2/Ferrowave.lv2"
check "CLAP in /usr/lib/clap/Ferrowave, stripped" is_stripped "$pkg/usr/lib/clap/Ferrowave/Ferrowave.clap"
check "the packaged CLAP exports its entry" exports_clap_entry "$pkg/usr/lib/clap/Ferrowave/Ferrowave.clap"
check "lilv finds the packaged plug-in" lv2_lists_uri "$pkg/usr/lib/lv2"
check "standalone application in /usr/bin, stripped" is_stripped "$pkg/usr/bin/Ferrowave"
check "ferrowave-render in /usr/bin runs" renders_parameters "$pkg/usr/bin/ferrowave-render"
if [ -x "$host_test" ]; then
  # The unpacked package's LV2 folder stands in for /usr/lib/lv2, which the host also scans.
  package_home="$work/package-home"
  mkdir -p "$package_home/.lv2"
  ln -s "$pkg/usr/lib/lv2/Ferrowave.lv2" "$package_home/.lv2/Ferrowave.lv2"
  check "a host loads the packaged VST3 and LV2" hosts_installed "$package_home" "$pkg/usr/lib/vst3/Ferrowave.vst3"
fi
if [ -x "$clap_test" ]; then
  check "our CLAP host loads the packaged CLAP" hosts_installed_clap "$pkg/usr/lib/clap/Ferrowave/Ferrowave.clap"
fi
check "every packaged binary finds its libraries" bash -c 'for f in "$@"; do out="$(ldd "$f")" || exit 1; [[ "$out" != *"not found"* ]] || { echo "$f: $out"; exit 1; }; done' _ \
  "$pkg/usr/bin/Ferrowave" "$pkg/usr/bin/ferrowave-render" "$pkg/usr/lib/lv2/Ferrowave.lv2/libFerrowave.so" \
  "$pkg/usr/lib/vst3/Ferrowave.vst3/Contents/$arch_dir/Ferrowave.so" "$pkg/usr/lib/clap/Ferrowave/Ferrowave.clap"
check "desktop entry in /usr/share/applications" has_line "$pkg/usr/share/applications/$app_id.desktop" "Exec=Ferrowave"
for size in 256 48; do
  check "${size}x$size icon in /usr/share/icons" is_png "$pkg/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png" "$size"
done
check "manual pages in /usr/share/man" bash -c 'for page in Ferrowave ferrowave-render; do [[ "$(zcat "$1/$page.1.gz")" == .TH* ]] || exit 1; done' _ "$pkg/usr/share/man/man1"
check "copyright file" cmp "$source_dir/packaging/copyright" "$pkg/usr/share/doc/ferrowave/copyright"
check "copyright file is machine-readable (DEP-5)" has_line "$pkg/usr/share/doc/ferrowave/copyright" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "copyright file has the fonts' licence" grep -q 'SIL OPEN FONT LICENSE Version 1.1' "$pkg/usr/share/doc/ferrowave/copyright"
check "changelog names this version" bash -c '[[ "$(zcat "$1")" == "ferrowave ($2) "* ]]' _ "$pkg/usr/share/doc/ferrowave/changelog.gz" "$version"
check "no separate licence texts (the copyright file has them)" lacks "$pkg/usr/share/doc/ferrowave/LICENSE"
if command -v lintian > /dev/null; then
  check "lintian finds no error or warning" lintian --fail-on warning "$deb"
else
  check "lintian is installed (scripts/setup.sh)" false
fi

checks_summary "install checks"
