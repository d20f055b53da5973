#!/usr/bin/env bash
# tests/windows/check-installer.sh WINDOWS_BUILD_DIR: checks the Windows build's binaries import only
# Windows' own DLLs, then runs its installer silently under Wine in a new Wine prefix, checks what
# it installed, hosts the installed VST3 with the Windows host test, uninstalls silently and checks
# that exactly Ferrowave's files are gone. Nothing is built.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: tests/windows/check-installer.sh WINDOWS_BUILD_DIR" >&2
  exit 2
fi
# Wine's desktop process takes the display of the first program that starts in a prefix, and the
# framework's Windows editor needs one: the whole check runs in one X server.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
artefacts="$build/Ferrowave_artefacts/Release"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
installer="$build/Ferrowave-$version-win64-setup.exe"
host_tests="$build/tests/FerrowaveHostTests_artefacts/Release/FerrowaveHostTests.exe"

work="$(mktemp -d "${TMPDIR:-/tmp}/ferrowave-windows-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$source_dir/tests/install/checks.sh"

# Every DLL a Windows binary imports is one that every Windows installation has: no C++ runtime,
# libgcc, winpthread, zlib or codec DLL is left to find on the user's machine.
system_dlls="advapi32 comdlg32 dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi user32 version wininet winmm ws2_32 wsock32"
imports_only_system_dlls()
{
  local dll
  objdump -p "$1" > "$work/imports" || return 1
  sed -n 's/^[[:space:]]*DLL Name: //p' "$work/imports" | tr 'A-Z' 'a-z' | sed 's/\.dll$//' > "$work/dlls"
  [ -s "$work/dlls" ] || return 1
  while read -r dll; do
    [[ " $system_dlls " == *" $dll "* ]] || { echo "imports $dll.dll"; return 1; }
  done < "$work/dlls"
}
is_pe64() { local type; type="$(file -b "$1")" && [[ "$type" == "PE32+ executable"*"x86-64"* ]]; }

for binary in "$artefacts/VST3/Ferrowave.vst3/Contents/x86_64-win/Ferrowave.vst3" "$artefacts/CLAP/Ferrowave.clap" \
              "$artefacts/Standalone/Ferrowave.exe" "$build/tools/ferrowave-render.exe"; do
  name="${binary#"$build/"}"
  check "$name is a 64-bit Windows binary" is_pe64 "$binary"
  check "$name imports only Windows' own DLLs" imports_only_system_dlls "$binary"
done
check "the installer is there" test -f "$installer"

# A new Wine prefix stands for a new Windows machine; another vendor's plug-in is already there.
export WINEPREFIX="$build/wine-install" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wine wineboot --init > /dev/null 2>&1
wineserver -w
drive_c="$WINEPREFIX/drive_c"
vst3_folder="$drive_c/Program Files/Common Files/VST3"
clap_folder="$drive_c/Program Files/Common Files/CLAP"
program_folder="$drive_c/Program Files/Ferrowave"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ferrowave.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrowave'
mkdir -p "$vst3_folder/Other.vst3/Contents/x86_64-win"
echo "another vendor's plug-in" > "$vst3_folder/Other.vst3/Contents/x86_64-win/Other.vst3"
mkdir -p "$clap_folder"
echo "another vendor's plug-in" > "$clap_folder/Other.clap"

run_and_wait() { "$@" && wineserver -w; }
registry_has() { wine reg query "$uninstall_key" /v "$1" > "$work/reg" 2>&1 && grep -qF -- "$2" "$work/reg"; }
renderer_version() { local out; out="$(wine "C:\\Program Files\\Ferrowave\\ferrowave-render.exe" --version 2>&1)" && [[ "$out" == *"ferrowave-render $version"* ]]; }
hosts_installed_vst3()
{
  local out
  out="$(FERROWAVE_HOST_VST3='C:\Program Files\Common Files\VST3\Ferrowave.vst3' wine "$host_tests" --gtest_brief=1 2>&1)"
  echo "$out"
  [[ "$out" == *"VST3 C:\\Program Files\\Common Files\\VST3\\Ferrowave.vst3\\Contents\\x86_64-win\\Ferrowave.vst3"* ]] \
    && [[ "$out" == *"[  PASSED  ]"* ]] && [[ "$out" != *"FAILED"* ]]
}

clap_tests="$build/tests/FerrowaveClapTests.exe"
hosts_installed_clap()
{
  local out
  out="$(FERROWAVE_CLAP='C:\Program Files\Common Files\CLAP\Ferrowave.clap' wine "$clap_tests" --gtest_brief=1 \
           --gtest_filter='ClapIdentity.*:ClapLatency.*:ClapState.*:ClapRendering.MatchesTheProcessorBitForBit' 2>&1)"
  echo "$out"
  [[ "$out" == *"[ clap ] testing C:\Program Files\Common Files\CLAP\Ferrowave.clap"* ]] \
    && [[ "$out" == *"[  PASSED  ] 6 tests"* ]] && [[ "$out" != *"FAILED"* ]]
}

check "silent install succeeds" run_and_wait wine "$installer" /S
check "the VST3 bundle is in Common Files\\VST3" \
  cmp "$artefacts/VST3/Ferrowave.vst3/Contents/x86_64-win/Ferrowave.vst3" "$vst3_folder/Ferrowave.vst3/Contents/x86_64-win/Ferrowave.vst3"
check "the CLAP is in Common Files\\CLAP" cmp "$artefacts/CLAP/Ferrowave.clap" "$clap_folder/Ferrowave.clap"
check "the app is in Program Files\\Ferrowave" cmp "$artefacts/Standalone/Ferrowave.exe" "$program_folder/Ferrowave.exe"
check "the renderer is in Program Files\\Ferrowave" cmp "$build/tools/ferrowave-render.exe" "$program_folder/ferrowave-render.exe"
check "the licence is in Program Files\\Ferrowave" cmp "$source_dir/LICENSE" "$program_folder/LICENSE.txt"
check "the licences of the libraries and fonts it carries are in Program Files\\Ferrowave\\licences" \
  bash -c 'for f in zlib/copyright libpng/LICENSE libjpeg-turbo/README.ijg fftw/COPYING flac/COPYING.Xiph fonts/Inter-OFL.txt clap/clap-juce-extensions-LICENSE.md clap/clap-LICENSE.txt clap/clap-helpers-LICENSE.txt; do test -s "$1/$f" || { echo "missing $f"; exit 1; }; done' _ "$program_folder/licences"
check "the uninstaller is in Program Files\\Ferrowave" test -f "$program_folder/Uninstall.exe"
check "the Start menu has Ferrowave" test -f "$shortcut"
check "Windows lists Ferrowave $version under installed apps" registry_has DisplayVersion "$version"
check "the listing has a silent uninstall command" registry_has QuietUninstallString 'Uninstall.exe" /S'
check "the installed renderer runs" renderer_version
check "the host test passes on the installed VST3" hosts_installed_vst3
check "our CLAP host passes on the installed CLAP" hosts_installed_clap

check "silent uninstall succeeds" run_and_wait wine "C:\\Program Files\\Ferrowave\\Uninstall.exe" /S
check "the VST3 bundle is gone" lacks "$vst3_folder/Ferrowave.vst3"
check "the CLAP is gone" lacks "$clap_folder/Ferrowave.clap"
check "the program folder is gone" lacks "$program_folder"
check "the Start-menu entry is gone" lacks "$shortcut"
check "the installed-apps entry is gone" fails wine reg query "$uninstall_key"
check "another vendor's plug-in stays" test -f "$vst3_folder/Other.vst3/Contents/x86_64-win/Other.vst3"
check "another vendor's CLAP stays" test -f "$clap_folder/Other.clap"

rm -rf "$WINEPREFIX"
checks_summary "Windows installer checks"
