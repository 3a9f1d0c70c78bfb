#!/usr/bin/env bash
# Tests the Blender add-on (blender/io_scene_ulvane): flake8 on its Python and
# the test scripts, then headless Blender installs the add-on's zip as a user
# would and runs blender/tests/test_addon.py on it.
#   bash scripts/blender.sh [--blender 3.4|4.3|5.2] [BUILD_DIR [ZIP]]
# --blender picks the Blender: 3.4, the default, is the host's (Debian 12);
# 4.3 (Debian 13) and 5.2 (Debian unstable) run in a chroot that
# scripts/blender_root.sh makes once. BUILD_DIR (default build/addon) gives the
# ulvtool the tests compare with; it is configured (without tests) and built
# when it is not there. Without ZIP, the add-on is zipped with that ulvtool as
# its Linux executable.
set -euo pipefail
cd "$(dirname "$0")/.."
blender=3.4
if [ "${1:-}" = --blender ]; then
    blender=${2:-}
    shift 2 || shift
fi
case $blender in
    3.4 | 4.3 | 5.2) ;;
    *) echo "usage: bash scripts/blender.sh [--blender 3.4|4.3|5.2] [BUILD_DIR [ZIP]]" >&2; exit 2 ;;
esac
build=${1:-build/addon}
zip=${2:-}

source scripts/need.sh
need python3 flake8 cmake g++ make libstb-dev libcli11-dev libtinygltf-dev nlohmann-json3-dev
# The host's Blender and the numpy its Python uses, for 3.4 only: the others
# bring their own in the chroot.
[ "$blender" != 3.4 ] || need blender python3-numpy

echo "== flake8"
flake8 blender

echo "== ulvtool"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DULVTOOL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ulvtool
build=$(cd "$build" && pwd)

# Inside the chroot, the host's paths are not there: the run's files are
# copied into a folder of the chroot's /tmp (and removed with it), and the
# paths Blender is given are the ones it sees. Nothing is mounted: Blender and
# the tests need no /sys nor a /dev beyond debootstrap's, and give the same
# results with /proc as without.
root=""
if [ "$blender" != 3.4 ]; then
    root=$(bash scripts/blender_root.sh "$blender")
    work=$(mktemp -d "$root/tmp/ulvtool-blender.XXXXXX")
else
    work=$(mktemp -d)
fi
trap 'rm -rf --one-file-system "$work"' EXIT
if [ -z "$zip" ]; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    zip=$work/ulvtool-blender-$version.zip
    python3 blender/make_zip.py "$zip" "$version" --linux "$build/ulvtool"
fi
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
tests=blender/tests/test_addon.py
tool=$build/ulvtool
if [ -n "$root" ]; then
    [ "$(dirname "$zip")" = "$work" ] || cp "$zip" "$work/"
    mkdir -p "$work/source/blender/tests"
    # The tests find the examples beside them, as in the checkout.
    cp "$tests" "$work/source/blender/tests/"
    cp -r examples "$work/source/"
    cp "$tool" "$work/ulvtool"
    zip=$work/$(basename "$zip")
    tests=$work/source/$tests
    tool=$work/ulvtool
fi

# Blender's user folders and the temporary files in $work, so the run neither
# touches the user's Blender (nor leaves them in the kept chroot) nor misses a
# temporary file the add-on left; a fresh set for each way the add-on is
# installed. 4.2 and later also read BLENDER_USER_EXTENSIONS.
# The system's folders only on PATH: no other Python may stand in for Blender's.
# In the chroot, none of the host's environment either: its paths mean nothing
# there.
inside() { echo "${1#"$root"}"; }
blender_in() { # USER_FOLDER, then Blender's arguments
    local user=$1 run
    shift
    mkdir -p "$user/scripts" "$user/config" "$user/datafiles" "$user/extensions" "$work/home" \
        "$work/tmp"
    run=(env PATH=/usr/sbin:/usr/bin:/sbin:/bin)
    [ -z "$root" ] || run=(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
        HOME="$(inside "$work/home")")
    "${run[@]}" TMPDIR="$(inside "$work/tmp")" \
        BLENDER_USER_RESOURCES="$(inside "$user")" \
        BLENDER_USER_SCRIPTS="$(inside "$user/scripts")" \
        BLENDER_USER_CONFIG="$(inside "$user/config")" \
        BLENDER_USER_DATAFILES="$(inside "$user/datafiles")" \
        BLENDER_USER_EXTENSIONS="$(inside "$user/extensions")" \
        blender "$@"
}
ran=$(blender_in "$work/user" --version | sed -n '1s/^Blender //p')
ways=(add-on)
# 4.2 and later also take the zip as an extension, through their own command.
[ "$blender" = 3.4 ] || ways+=(extension)
status=0
for way in "${ways[@]}"; do
    echo "== the add-on in Blender $ran, installed as an $way"
    user=$work/user-$way
    rm -rf "$work/fixtures" && mkdir -p "$work/fixtures"
    start=$SECONDS
    if [ "$way" = extension ]; then
        # Its exit status is 0 even when it installs nothing: its line says.
        installed=$(blender_in "$user" --command extension install-file -r user_default -e \
            "$(inside "$zip")" 2>&1) || true
        if ! grep -q 'Installed "io_scene_ulvane"' <<<"$installed"; then
            echo "$installed"
            echo "Blender $ran did not install the zip as an extension"
            status=1
            continue
        fi
        # The preferences it saved, with the extension enabled: no factory settings.
        blender_in "$user" -b --python-exit-code 1 --python "$(inside "$tests")" \
            -- "$(inside "$zip")" "$(inside "$tool")" "$(inside "$work/fixtures")" extension ||
            status=$?
    else
        blender_in "$user" -b --factory-startup --python-exit-code 1 --python "$(inside "$tests")" \
            -- "$(inside "$zip")" "$(inside "$tool")" "$(inside "$work/fixtures")" || status=$?
    fi
    echo "Blender $ran ran the add-on's tests (as an $way) in $((SECONDS - start)) s"
done
if [ $status -eq 0 ]; then
    echo "Blender $ran passed the add-on's tests"
else
    echo "Blender $ran FAILED the add-on's tests (exit status $status)"
fi
exit $status
