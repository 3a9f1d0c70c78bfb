#!/usr/bin/env bash
# Hostile files, small, that once made the tool slow or greedy: how time
# grows with their size, and peak memory (maximum resident set, from
# /usr/bin/time) against the input. Ratios of runs made side by side, the
# fastest of RUNS; exits 1 when one misses its limit.
#   bash bench/hostile.sh [BUILD_DIR]   (default: build/release)
# Limits: 4 times the nodes at most 5 times the time, 4 times the coincident
# triangles at most 6 times; memory at most 2.5 times the input plus 48 MiB,
# plus one decoded image where there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${RUNS:-3}

source scripts/need.sh
need time python3
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target ulvtool >/dev/null
tool=$(realpath "$build/ulvtool")
make=$(realpath bench/make_hostile.py)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# fastest SECONDS of RUNS runs of the command, and its peak KiB
fastest() {
    local best="" peak=0 t k
    for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>&1 || true
        read -r t k < <(tail -n 1 time.txt)
        [ -n "$best" ] && [ "$(echo "$t >= $best" | bc)" = 1 ] || best=$t
        [ "$k" -le "$peak" ] || peak=$k
    done
    echo "$best $peak"
}
failed=0
row() { printf '| %-44s | %-34s | %-8s | %-4s |\n' "$@"; }
check() { # name, figure, limit, ok?
    if [ "$4" = 1 ]; then row "$1" "$2" "$3" "ok"; else row "$1" "$2" "$3" "MISS"; failed=1; fi
}
row "hostile file" "measured" "limit" ""
row "---" "---" "---" "---"

python3 "$make" nodes 80000 n1.gltf
python3 "$make" nodes 320000 n4.gltf
read -r t1 _ < <(fastest "$tool" n1.gltf out.mod)
read -r t4 _ < <(fastest "$tool" n4.gltf out.mod)
r=$(echo "scale=2; $t4 / ($t1 + 0.005)" | bc)
check "320,000 empty nodes / 80,000" "$t4 s / $t1 s = $r" "5.0" "$(echo "$r <= 5" | bc)"

python3 "$make" coincident 10000 c1.mod
python3 "$make" coincident 40000 c4.mod
"$tool" c1.mod c1.glb >/dev/null
"$tool" c4.mod c4.glb >/dev/null
read -r t1 _ < <(fastest sh -c "cp c1.mod t1.mod && '$tool' c1.glb t1.mod")
read -r t4 _ < <(fastest sh -c "cp c4.mod t4.mod && '$tool' c4.glb t4.mod")
r=$(echo "scale=2; $t4 / ($t1 + 0.005)" | bc)
check "40,000 coincident triangles / 10,000" "$t4 s / $t1 s = $r" "6.0" "$(echo "$r <= 6" | bc)"

# memory NAME INPUT_BYTES IMAGE_BYTES command...
memory() {
    local name=$1 input=$2 image=$3
    shift 3
    local limit=$(((input * 5 / 2 + (48 << 20) + image) / 1024))
    read -r _ kib < <(fastest "$@")
    check "$name" "$kib KiB" "$limit KiB" "$([ "$kib" -le "$limit" ] && echo 1 || echo 0)"
}
# The largest image decoded, 8192 by 8192: the decoder holds its rows
# inflated (three bytes a pixel, and one a row) besides its pixels. Made
# beside the model each time; then, found there, compared and written back,
# the texture decoded too and its file read.
python3 "$make" image 8192 image.glb
pixels=$((8192 * 8192 * 4)) inflated=$((8192 * (8192 * 3 + 1))) bmp=$((8192 * 8192 * 3 + 54))
memory "8 materials, one 8192² PNG, to .mod" "$(stat -c %s image.glb)" $((pixels + inflated)) \
    sh -c "rm -f m?.BMP && '$tool' image.glb image.mod"
for m in 0 1 2 3 4 5 6 7; do python3 -c "
import struct, sys
side = 8192
row = side * 3
with open('m$m.BMP', 'wb') as f:
    f.write(b'BM' + struct.pack('<IHHIIiiHHIIiiII', 54 + row * side, 0, 0, 54, 40, side, side, 1, 24, 0, row * side, 2835, 2835, 0, 0))
    f.truncate(54 + row * side)
"; done
memory "the same, its textures there, written back" "$(stat -c %s image.glb)" \
    $((2 * pixels + inflated + bmp)) "$tool" image.glb image.mod
python3 "$make" image 16384 bomb.glb
memory "the same with a 16384² PNG, refused" "$(stat -c %s bomb.glb)" 0 "$tool" bomb.glb bomb.mod
python3 "$make" views 1000 views.glb
memory "1,000 images on one 4 MiB view, to .mod" "$(stat -c %s views.glb)" 0 \
    "$tool" views.glb views.mod
# Pictures decode one image at a time and keep it cut down to 1024²: the
# largest image decoded, and the game's textures read and decoded from
# their files, one at a time.
memory "8 materials, one 8192² PNG, to .png" "$(stat -c %s image.glb)" $((pixels + inflated)) \
    "$tool" image.glb image.png
memory "the model file, its 8 textures 8192², to .png" "$(stat -c %s image.mod)" \
    $((pixels + bmp)) "$tool" image.mod image.png
memory "a 16384² PNG, refused, to .png" "$(stat -c %s bomb.glb)" 0 "$tool" bomb.glb bomb.png
memory "1,000 images on one 4 MiB view, to .png" "$(stat -c %s views.glb)" 0 \
    "$tool" views.glb views.png
python3 "$make" empty 0 empty.mod
"$tool" empty.mod shared.glb >/dev/null
python3 "$make" shared 300 shared.glb
memory "extras of one mesh used by 300 nodes, to .mod" "$(stat -c %s shared.glb)" 0 \
    "$tool" shared.glb shared.mod
memory "the same, to .glb" "$(stat -c %s shared.glb)" 0 "$tool" shared.glb shared2.glb
python3 "$make" sparse 3 sparse.gltf
memory "a 48-byte buffer in a sparse 3 GiB file" "$(stat -c %s sparse.gltf)" 0 \
    "$tool" sparse.gltf sparse.mod
ln -s /dev/zero zero.glb
memory "a .glb that is /dev/zero" 0 0 "$tool" zero.glb zero.mod
exit $failed
