#!/usr/bin/env bash
# Makes, once, a Debian chroot holding the Blender of that version, for
# scripts/blender.sh to test the add-on on a newer Blender than the host's,
# and prints its path.
#   bash scripts/blender_root.sh 4.3|5.2
# 4.3 is Debian 13 (trixie)'s Blender, 5.2 Debian unstable (sid)'s. The chroot
# is kept in ${ULVTOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ulvtool}/blender-VERSION,
# outside the checkout, so later runs on this machine reuse it. Progress and
# the Blender found go to stderr; stdout is the path alone.
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:-}
# No recommends: Blender starts headless and its glTF add-on imports and
# exports without them. 5.2's Extensions add-on (bl_pkg) needs requests to
# register, which Debian's package does not depend on.
packages=(blender python3-numpy python3-cattr)
case $version in
    4.3) suite=trixie ;;
    5.2) suite=sid packages+=(python3-requests) ;;
    *) echo "usage: bash scripts/blender_root.sh 4.3|5.2" >&2; exit 2 ;;
esac
mirror=http://deb.debian.org/debian
cache=${ULVTOOL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ulvtool}
root=$cache/blender-$version

# The Blender packaged in ROOT, as "Blender X.Y.Z (package VERSION)"; fails
# unless it is the version asked for.
check() {
    local package
    package=$(dpkg-query --admindir="$1/var/lib/dpkg" -W -f '${Version}' blender)
    case $package in
        "$version".*) echo "Blender $version in $root (Debian package blender $package)" >&2 ;;
        *) echo "blender_root.sh: $1 holds Blender $package, not $version" >&2; return 1 ;;
    esac
}

if [ ! -d "$root" ]; then
    source scripts/need.sh
    need debootstrap
    mkdir -p "$cache"
    # One build at a time for each version: a second caller waits, then finds
    # the chroot made.
    exec 9>"$root.lock"
    flock 9
fi
if [ ! -d "$root" ]; then
    # Built under another name and renamed when complete, so a build that was
    # stopped half way is never taken for a chroot; its remains go first. A
    # debootstrap killed outright leaves the /proc and /sys it mounts there:
    # unmounted first, and rm stays on this file system whatever is left.
    part=$root.part
    findmnt -rno TARGET | awk -v part="$part/" 'index($0, part) == 1' | sort -r |
        while read -r mounted; do umount "$mounted"; done
    rm -rf --one-file-system "$part"
    start=$SECONDS
    echo "Making a Debian $suite chroot for Blender $version in $root" >&2
    debootstrap --variant=minbase --components=main "$suite" "$part" "$mirror" >&2
    inside=(chroot "$part" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
        DEBIAN_FRONTEND=noninteractive)
    # Unstable's Release file is valid for a week only, and the mirror may
    # serve one past that date (the one here does): apt refuses it unless told
    # not to look; debootstrap does not look. Stable's has no such date.
    "${inside[@]}" apt-get -o Acquire::Check-Valid-Until=false update -qq >&2
    # No pty in the chroot for dpkg's log: apt would say so as an error.
    "${inside[@]}" apt-get install -y -qq -o Dpkg::Use-Pty=0 --no-install-recommends \
        "${packages[@]}" >/dev/null
    "${inside[@]}" apt-get clean
    "${inside[@]}" blender --version | sed -n 1p >&2
    check "$part"
    mv -T "$part" "$root"
    echo "Made in $((SECONDS - start)) s, $(du -sh --one-file-system "$root" | cut -f1)" >&2
else
    check "$root"
fi
echo "$root"
