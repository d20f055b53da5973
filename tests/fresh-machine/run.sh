#!/usr/bin/env bash
# tests/fresh-machine/run.sh [ROOT_DIR]: both README commands on a brand-new Debian 12, as a new
# user would run them. Not part of the test command: it downloads a whole system and builds
# everything from nothing (half an hour to an hour on two cores). Run it as root.
#
# It makes a minimal Debian 12 root with mmdebstrap (variant apt: no compilers, a one-line
# sources.list without deb-src entries, only the C locale), adds git, sudo and passwd, a user "builder"
# who may use sudo without a password, and a clone of this repository's HEAD in the user's home.
# Inside, as that user:
#   1. ./scripts/run.sh   (installs the packages it needs through sudo, then builds)
#   2. ./scripts/test.sh
# then, with the user's sudo rights taken away,
#   3. ./scripts/setup.sh --windows succeeds without asking anything,
#   4. the comma-decimal locale survives a locale-gen,
#   5. "sudo ./scripts/install.sh --system" leaves no file owned by root in the work tree.
# It prints the wall time of each README command. The root stays in ROOT_DIR (default: a new
# folder under /var/tmp) for a look afterwards; delete it with rm -rf once its mounts are gone.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: run as root (it makes a Debian root and works inside it with chroot)" >&2
  exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

target="${1:-$(mktemp -d /var/tmp/ferrowave-fresh.XXXXXX)}"
mkdir -p "$target"
mounts=(proc sys dev dev/pts dev/shm)
unmount_all()
{
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -l "$target/${mounts[$i]}" 2>/dev/null || true
  done
}
trap unmount_all EXIT

echo "== a minimal Debian 12 in $target"
mmdebstrap --variant=apt --include=git,sudo,passwd,ca-certificates bookworm "$target" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
cat "$target/etc/apt/sources.list"

mount -t proc proc "$target/proc"
mount --rbind /sys "$target/sys"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"
mount -t tmpfs tmpfs "$target/dev/shm"
cp /etc/resolv.conf "$target/etc/resolv.conf"
# A booted Debian has the X socket folder (systemd-tmpfiles makes it); a chroot is never booted.
install -d -m 1777 "$target/tmp/.X11-unix"

inside() { chroot "$target" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
as_builder() { inside runuser -u builder -- /usr/bin/env HOME=/home/builder USER=builder LOGNAME=builder bash -c "cd ~/ferrowave && $1"; }

inside useradd --create-home --shell /bin/bash builder
echo "builder ALL=(ALL) NOPASSWD: ALL" > "$target/etc/sudoers.d/builder"
chmod 440 "$target/etc/sudoers.d/builder"
git clone --quiet "$repo" "$target/home/builder/ferrowave"
inside chown -R builder:builder /home/builder/ferrowave

timed()
{
  local name="$1" start; shift
  start=$(date +%s)
  echo "== $name"
  "$@"
  echo "== $name: passed in $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"
}
timed "./scripts/run.sh" as_builder ./scripts/run.sh
timed "./scripts/test.sh" as_builder ./scripts/test.sh

echo "== without sudo rights, the set-up asks for nothing on a machine that has everything"
rm "$target/etc/sudoers.d/builder"
as_builder './scripts/setup.sh --windows < /dev/null'

echo "== the test locale survives locale-gen"
inside locale-gen >/dev/null
inside locale -a | grep -ix 'de_DE\.utf-\?8'

echo "== sudo ./scripts/install.sh --system leaves no file owned by root in the work tree"
inside env SUDO_USER=builder bash -c 'cd /home/builder/ferrowave && ./scripts/install.sh --system'
root_owned="$(inside find /home/builder/ferrowave -user root)"
if [ -n "$root_owned" ]; then
  echo "owned by root:" >&2
  echo "$root_owned" | head -n 20 >&2
  exit 1
fi
inside test -f /usr/local/lib/vst3/Ferrowave.vst3/Contents/x86_64-linux/Ferrowave.so
echo "fresh machine: both README commands passed"
