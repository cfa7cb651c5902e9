#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release packages of both platforms from this checkout and
# writes them to dist/ (docs/Releases.md):
#
#   Cloth-<version>-linux-x86_64.tar.gz        the installed tree
#   Cloth-<version>-linux-x86_64-debug.tar.gz  Cloth.kzm.debug, same layout
#   Cloth-<version>-windows-x86_64.zip
#   Cloth-<version>-windows-x86_64-debug.zip   Cloth.pdb, same layout
#   Cloth-<version>-wasm32.zip                 Cloth.wasm, its JS loader,
#                                              a demo page, a Node example
#   SHA256SUMS
#
# The version is the one project() in CMakeLists.txt gives. Every time in
# the archives is that of the last commit, so the same commit gives the same
# bytes anywhere, at any time. The script checks that itself: it clones the
# last commit into a folder at another path, makes the packages there again
# and requires every file of both dist/ folders to be identical. So it wants
# a checkout with every change committed.
#
#   scripts/release.sh           build, pack, check reproducibility
#   scripts/release.sh --once    build and pack only (the tree may have
#                                changes; scripts/test.sh uses this)
#   --dist DIR                   write the packages to DIR instead of dist/
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

once=false
dist=$root/dist
while (($# > 0)); do
    case "$1" in
    --once) once=true ;;
    --dist)
        dist=$(realpath -m "$2")
        shift
        ;;
    *)
        echo "usage: $0 [--once] [--dist DIR]" >&2
        exit 2
        ;;
    esac
    shift
done

jobs=${CLOTH_JOBS:-$(nproc)}
if ! $once && [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "release.sh: the checkout has uncommitted changes; commit them first" >&2
    echo "(scripts/release.sh --once packs the checkout as it is, without the check)" >&2
    exit 1
fi

# Every time stamp in the packages: the last commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

# Names and modes that depend neither on the machine nor on the umask;
# every file's time is the last commit's.
normalise() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -perm /u+x -exec chmod 0755 {} +
    find "$1" -type f ! -perm /u+x -exec chmod 0644 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# pack FORMAT ARCHIVE FOLDER TOP: the tree TOP inside FOLDER, members sorted
# by name, owned by root, with the times and modes set above.
pack() {
    local format=$1 archive=$2 folder=$3 top=$4
    normalise "$folder/$top"
    rm -f "$archive"
    if [[ $format == tar.gz ]]; then
        tar -C "$folder" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
            --format=gnu -cf - "$top" | gzip -9 -n >"$archive"
    else
        (cd "$folder" && find "$top" -type f | sort | zip -q -X -D -9 "$archive" -@)
    fi
}

mkdir -p "$dist"
rm -f "$dist"/Cloth-*.tar.gz "$dist"/Cloth-*.zip "$dist"/SHA256SUMS
for platform in linux windows; do
    preset=release-$platform
    build=$root/build/$preset
    echo "=== $preset: configure and build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" >/dev/null
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    if [[ -z $version ]]; then
        echo "release.sh: no project version in $build/CMakeCache.txt" >&2
        exit 1
    fi
    name=Cloth-$version-$platform-x86_64
    stage=$build/stage
    rm -rf "$stage"
    mkdir -p "$stage/package" "$stage/debug"
    cmake --install "$build" --prefix "$stage/package/$name" >/dev/null
    cmake --install "$build" --prefix "$stage/debug/$name" --component debug >/dev/null
    if [[ $platform == linux ]]; then
        format=tar.gz
    else
        format=zip
    fi
    pack $format "$dist/$name.$format" "$stage/package" "$name"
    pack $format "$dist/$name-debug.$format" "$stage/debug" "$name"
    echo "=== $preset: $dist/$name.$format, $dist/$name-debug.$format" >&2
done

# The WebAssembly module (the preset wasm, the same build as a native
# build's bin/Cloth.wasm) with the loader, the demo page, the Node version
# of the minimal host and its settings file, and the licences.
echo "=== wasm: configure and build" >&2
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs" >/dev/null
name=Cloth-$version-wasm32
stage=$root/build/wasm/stage
rm -rf "$stage"
mkdir -p "$stage/$name"
cp -- build/wasm/bin/Cloth.wasm hostkit/ClothWasm.js examples/wasm/demo.html examples/wasm/minimal-host.js \
    examples/minimal-host/cloth.ini LICENSE THIRD-PARTY-NOTICES "$stage/$name/"
cp -- examples/wasm/README.md "$stage/$name/README.md"
pack zip "$dist/$name.zip" "$stage" "$name"
echo "=== wasm: $dist/$name.zip" >&2
(cd "$dist" && sha256sum -- Cloth-*.tar.gz Cloth-*.zip >SHA256SUMS)

if $once; then
    exit 0
fi

# The same commit in another folder, packed there again, later: the same
# bytes.
echo "=== reproducibility: the last commit again, from a clone at another path" >&2
again=$(mktemp -d "${TMPDIR:-/tmp}/cloth-release-again.XXXXXX")
trap 'rm -rf "$again"' EXIT
git clone -q --no-hardlinks "$root" "$again/Cloth"
(cd "$again/Cloth" && git checkout -q "$(git -C "$root" rev-parse HEAD)")
CLOTH_JOBS=$jobs "$again/Cloth/scripts/release.sh" --once >/dev/null
if ! diff -r "$dist" "$again/Cloth/dist" >&2; then
    echo "release.sh: NOT reproducible: the clone at $again/Cloth made other packages" >&2
    trap - EXIT
    exit 1
fi
echo "=== reproducible: a clone at another path made the same bytes" >&2
cat "$dist/SHA256SUMS"
