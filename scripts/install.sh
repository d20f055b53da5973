#!/usr/bin/env bash
# Installs the VST3, LV2 and CLAP plug-ins, the standalone application, ferrowave-render, the desktop
# entry and the icons, for this user (default) or for everyone under /usr/local (--system), and
# removes them again (--uninstall). Builds what is missing first, as scripts/run.sh does.
#
# Every install is staged with `cmake --install` (prefix /usr/local for --system) and then copied
# file by file, so each file is replaced in one rename (a host that has the old plug-in loaded
# keeps its copy) and a manifest records every file and every folder the install created.
# Uninstall removes exactly those, and a folder only once it is empty.
set -euo pipefail
cd "$(dirname "$0")/.."

usage()
{
  cat <<'EOF'
usage: scripts/install.sh [--system] [--prefix DIR] [--uninstall] [--no-build]

  (default)    install for this user: ~/.vst3, ~/.lv2, ~/.clap, ~/.local/bin and ~/.local/share
  --system     install for everyone under /usr/local (lib/vst3, lib/lv2, lib/clap, bin, share); run it as
               root, after building as yourself (scripts/run.sh). DESTDIR is honoured.
  --prefix DIR with --system: install under DIR instead of /usr/local
  --uninstall  remove what an earlier install put there (with --system: the system install)
  --no-build   fail if the build is missing instead of building it
  -h, --help   show this

The build folder is $FERROWAVE_BUILD_DIR (default: build). Running an install or an uninstall
twice does no harm.
EOF
}

system=0
uninstall=0
build=1
prefix=/usr/local
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1 ;;
    --prefix) [ $# -ge 2 ] || { echo "install.sh: --prefix needs a folder" >&2; exit 2; }; prefix="$2"; shift ;;
    --prefix=*) prefix="${1#--prefix=}" ;;
    --uninstall) uninstall=1 ;;
    --no-build) build=0 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$prefix" in /*) ;; *) echo "install.sh: --prefix must be an absolute path" >&2; exit 2 ;; esac
prefix="${prefix%/}"

build_dir="${FERROWAVE_BUILD_DIR:-build}"
artefacts="$build_dir/Ferrowave_artefacts/Release"

if [ "$system" -eq 1 ]; then
  # DESTDIR only moves where the files land; the manifest names them as the installed system sees them.
  root="${DESTDIR:-}"
  root="${root%/}"
  manifest_path="$prefix/share/ferrowave/installed-files.txt"
else
  : "${HOME:?install.sh: HOME is not set}"
  root=""
  manifest_path="$HOME/.local/share/ferrowave/installed-files.txt"
fi
manifest="$root$manifest_path"

# Where a staged file (relative to the staging prefix) goes, without DESTDIR.
destination_of()
{
  local relative="$1"
  if [ "$system" -eq 1 ]; then
    echo "$prefix/$relative"
    return
  fi
  case "$relative" in
    lib/vst3/*) echo "$HOME/.vst3/${relative#lib/vst3/}" ;;
    lib/lv2/*) echo "$HOME/.lv2/${relative#lib/lv2/}" ;;
    lib/clap/*) echo "$HOME/.clap/${relative#lib/clap/}" ;;
    bin/*) echo "$HOME/.local/bin/${relative#bin/}" ;;
    share/*) echo "$HOME/.local/share/${relative#share/}" ;;
    *) echo "install.sh: no place for $relative in a user install" >&2; return 1 ;;
  esac
}

# The caches of the desktop and icon folders, refreshed only where one already exists: creating one
# would leave a file behind that is not ours, and without a cache the folders are read directly.
refresh_caches()
{
  [ -z "$root" ] || return 0
  local share
  if [ "$system" -eq 1 ]; then share="$prefix/share"; else share="$HOME/.local/share"; fi
  if [ -f "$share/applications/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$share/applications" >/dev/null 2>&1 || true
  fi
  if [ -f "$share/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -f -t "$share/icons/hicolor" >/dev/null 2>&1 || true
  fi
}

# The manifest: "file PATH" and "dir PATH" lines, paths as the installed system sees them.
declare -A old_files=() old_dirs=()
read_manifest()
{
  [ -f "$manifest" ] || return 0
  local kind path
  while IFS=' ' read -r kind path; do
    case "$kind" in
      file) old_files["$path"]=1 ;;
      dir) old_dirs["$path"]=1 ;;
    esac
  done < "$manifest"
}

# Removes the given folders, deepest first, where they are empty.
remove_empty_dirs()
{
  local dir
  while IFS= read -r dir; do
    [ -n "$dir" ] || continue
    if [ -d "$root$dir" ] && [ ! -L "$root$dir" ]; then
      rmdir "$root$dir" 2>/dev/null || true
    fi
  done < <(printf '%s\n' "$@" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
}

#===================================================================================================
if [ "$uninstall" -eq 1 ]; then
  if [ ! -f "$manifest" ]; then
    echo "Ferrowave is not installed here (no $manifest)."
    exit 0
  fi
  read_manifest
  for path in "${!old_files[@]}"; do
    rm -f "$root$path"
  done
  rm -f "$manifest"
  remove_empty_dirs "${!old_dirs[@]}"
  refresh_caches
  echo "Ferrowave uninstalled (${#old_files[@]} files)."
  exit 0
fi

#===================================================================================================
required=(
  "$artefacts/VST3/Ferrowave.vst3"
  "$artefacts/LV2/Ferrowave.lv2/manifest.ttl"
  "$artefacts/CLAP/Ferrowave.clap"
  "$artefacts/Standalone/Ferrowave"
  "$build_dir/tools/ferrowave-render"
  "$build_dir/artwork/icon-256.png"
  "$build_dir/artwork/icon-48.png"
)
missing_artefacts()
{
  local path
  for path in "${required[@]}"; do
    [ -e "$path" ] || { echo "$path"; return 0; }
  done
  grep -q 'lib/clap' "$build_dir/cmake_install.cmake" 2>/dev/null || echo "$build_dir/cmake_install.cmake (install rules)"
}

# Run as root (sudo) in another user's work tree, the build and the staging run as that user:
# files root wrote into the build folder would break the user's next build. Installing is the
# only step that needs root.
as_owner=()
owner="$(stat -c %U .)"
if [ "$(id -u)" -eq 0 ] && [ "$owner" != root ] && [ "$owner" != UNKNOWN ]; then
  owner_home="$(getent passwd "$owner" | cut -d: -f6)"
  as_owner=(runuser -u "$owner" -- env HOME="${owner_home:-/nonexistent}" USER="$owner" LOGNAME="$owner")
fi

if [ "$build" -eq 1 ]; then
  bash scripts/setup.sh
  "${as_owner[@]}" env CCACHE_BASEDIR="$PWD" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  "${as_owner[@]}" env CCACHE_BASEDIR="$PWD" cmake --build "$build_dir" --target plugins ferrowave-render
fi
missing="$(missing_artefacts)"
if [ -n "$missing" ]; then
  echo "install.sh: $missing is missing; build first (scripts/run.sh) or run without --no-build" >&2
  exit 1
fi

if [ "$system" -eq 1 ] && [ -z "$root" ] && [ "$(id -u)" -ne 0 ] && ! [ -w "$prefix" ]; then
  echo "install.sh: $prefix is not writable; run it as root (sudo scripts/install.sh --system --no-build)" >&2
  exit 1
fi

stage="$(mktemp -d "${TMPDIR:-/tmp}/ferrowave-install.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
if [ "$system" -eq 1 ]; then stage_prefix="$prefix"; else stage_prefix=/usr/local; fi
# cmake --install writes its list of files into the build folder: it runs as the folder's owner.
[ ${#as_owner[@]} -eq 0 ] || chown "$owner" "$stage"
"${as_owner[@]}" env DESTDIR="$stage" cmake --install "$build_dir" --prefix "$stage_prefix" --strip >/dev/null
staged="$stage$stage_prefix"

# The plug-in bundles are folders we fill; one that is a symbolic link points somewhere else
# (often a build folder) and must not be written through.
for bundle in lib/vst3/Ferrowave.vst3 lib/lv2/Ferrowave.lv2 lib/clap/Ferrowave; do
  target="$root$(destination_of "$bundle")"
  if [ -L "$target" ]; then
    echo "install.sh: $target is a symbolic link; remove it first" >&2
    exit 1
  fi
done

read_manifest
declare -A new_files=() new_dirs=()
for dir in "${!old_dirs[@]}"; do new_dirs["$dir"]=1; done

# Creates the parent folders of a destination, remembering the ones that did not exist.
make_parents()
{
  local dir="$1" missing_dirs=()
  while [ -n "$dir" ] && [ "$dir" != "/" ] && [ ! -d "$root$dir" ]; do
    missing_dirs+=("$dir")
    dir="$(dirname "$dir")"
  done
  local d
  for d in "${missing_dirs[@]}"; do new_dirs["$d"]=1; done
  [ ${#missing_dirs[@]} -eq 0 ] || mkdir -p "$root$1"
}

while IFS= read -r -d '' file; do
  relative="${file#"$staged"/}"
  destination="$(destination_of "$relative")"
  make_parents "$(dirname "$destination")"
  if [ "$system" -eq 0 ] && [[ "$relative" == share/applications/*.desktop ]] && [[ "$HOME" != *[\"\`\$\\%]* ]]; then
    # ~/.local/bin is not on every desktop session's search path: name the program exactly
    # (quoted for a home folder with spaces; one that needs escapes keeps the plain name).
    while IFS= read -r line; do
      case "$line" in
        Exec=*) printf 'Exec="%s"\n' "$HOME/.local/bin/${line#Exec=}" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done < "$file" > "$file.user"
    touch -r "$file" "$file.user"
    mv "$file.user" "$file"
  fi
  if ! cmp -s "$file" "$root$destination"; then
    cp -P --preserve=mode,timestamps "$file" "$root$destination.ferrowave-new"
    mv -f "$root$destination.ferrowave-new" "$root$destination"
  fi
  new_files["$destination"]=1
done < <(find "$staged" \( -type f -o -type l \) -print0 | sort -z)

# Files an earlier install put there that this one no longer has.
for path in "${!old_files[@]}"; do
  [ -n "${new_files[$path]:-}" ] || rm -f "$root$path"
done

# Folders the install created that are empty now (an earlier install's files are gone), deepest
# first; the ones still there stay in the manifest.
remove_empty_dirs "${!new_dirs[@]}"
for dir in "${!new_dirs[@]}"; do
  [ -d "$root$dir" ] || unset 'new_dirs[$dir]'
done

make_parents "$(dirname "$manifest_path")"
{
  for path in "${!new_files[@]}"; do echo "file $path"; done | sort
  for dir in "${!new_dirs[@]}"; do echo "dir $dir"; done | sort
} > "$manifest.ferrowave-new"
mv -f "$manifest.ferrowave-new" "$manifest"

refresh_caches

if [ "$system" -eq 1 ]; then
  echo "Ferrowave installed under $root$prefix (${#new_files[@]} files; list in $manifest)."
else
  echo "Ferrowave installed for $(id -un 2>/dev/null || echo this user):"
  echo "  VST3:       $HOME/.vst3/Ferrowave.vst3"
  echo "  LV2:        $HOME/.lv2/Ferrowave.lv2"
  echo "  CLAP:       $HOME/.clap/Ferrowave/Ferrowave.clap"
  echo "  Standalone: $HOME/.local/bin/Ferrowave (and in the desktop's application menu)"
  echo "  Renderer:   $HOME/.local/bin/ferrowave-render"
  case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "  (~/.local/bin is not on PATH in this shell; it is after the next login on Debian)" ;;
  esac
fi
