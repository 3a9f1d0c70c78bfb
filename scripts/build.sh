#!/usr/bin/env bash
# The first command on a fresh machine: installs the Debian packages the
# build needs (see scripts/need.sh; as root or through sudo), builds ulvtool
# and ulvbatch, and no tests, in build (or BUILD_DIR), converts the bundled
# sample into BUILD_DIR/sample: sample.glb with its textures inside, and
# sample.obj with sample.mtl and the textures beside it; and zips the Blender
# add-on with the ulvtool just built, ready for Blender's Install.
#   bash scripts/build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

source scripts/need.sh
need "${build_packages[@]}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target ulvtool ulvbatch

out=$build/sample
mkdir -p "$out"
"$build/ulvtool" examples/sample.mod "$out/sample.glb"
"$build/ulvbatch" -q examples -o "$out"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/ulvtool-blender-$version.zip
python3 blender/make_zip.py "$zip" "$version" --linux "$build/ulvtool"
echo "Built $build/ulvtool and $build/ulvbatch; the sample converted into $out:"
(cd "$out" && ls)
echo "The Blender add-on, with this ulvtool inside: $zip"
echo "The manual pages: man -l packaging/ulvtool.1, man -l packaging/ulvbatch.1"
