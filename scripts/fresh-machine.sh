#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one of the README's commands on a fresh Debian 12 system: a minimal
# bookworm made with debootstrap in build/fresh/root (once; kept for later
# runs unless --new), into which the last commit is cloned, and where the
# command then installs what it needs from Debian's packages, as it would on
# a new machine. A package that the install script forgets shows here, not
# on a user's machine. Needs root (debootstrap, chroot, mounts) and the
# network to Debian's mirror.
#
#   scripts/fresh-machine.sh [--new] [run|test]    (run: scripts/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

new=false
what=run
while (($# > 0)); do
    case "$1" in
    --new) new=true ;;
    run | test) what=$1 ;;
    *)
        echo "usage: $0 [--new] [run|test]" >&2
        exit 2
        ;;
    esac
    shift
done
if [[ $(id -u) -ne 0 ]]; then
    echo "fresh-machine.sh: needs root, for debootstrap, chroot and the mounts" >&2
    exit 1
fi
if ! command -v debootstrap >/dev/null; then
    echo "Installing: debootstrap" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

fresh=$root/build/fresh
system=$fresh/root
mounted=()
cleanup() {
    local point
    for ((k = ${#mounted[@]} - 1; k >= 0; --k)); do
        point=${mounted[k]}
        umount -l "$point" 2>/dev/null || true
    done
}
trap cleanup EXIT

if $new || [[ ! -x $system/usr/bin/apt-get ]]; then
    rm -rf "$system"
    mkdir -p "$system"
    # A minimal system, plus git to clone with; the rest is the scripts' job.
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$system" http://deb.debian.org/debian
    # The archive as a Debian 12 machine has it, updates and security too.
    cat >"$system/etc/apt/sources.list" <<'SOURCES'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
fi
cp /etc/resolv.conf "$system/etc/resolv.conf"
for point in proc sys dev dev/pts; do
    mkdir -p "$system/$point"
    mount --bind "/$point" "$system/$point"
    mounted+=("$system/$point")
done

# The last commit, as a user's clone has it.
rm -rf "$system/work/Cloth"
mkdir -p "$system/work"
git clone -q --no-hardlinks "$root" "$system/work/Cloth"
git -C "$system/work/Cloth" checkout -q "$(git -C "$root" rev-parse HEAD)"

case "$what" in
run) command="scripts/run.sh --steps 200" ;;
test) command="scripts/test.sh" ;;
esac
echo "=== on a fresh Debian 12: $command" >&2
chroot "$system" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb LANG=C.UTF-8 CLOTH_JOBS="${CLOTH_JOBS:-}" bash -c "cd /work/Cloth && $command"
