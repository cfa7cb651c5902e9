#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release of this checkout, or of the unpacked source archive it
# runs in, and writes it to dist/ (docs/Releases.md):
#
#   Cloth-<version>-linux-x86_64.tar.gz        the installed tree, with the
#                                              package's README.md,
#                                              verify.sh and verify/
#   Cloth-<version>-linux-x86_64-debug.tar.gz  Cloth.kzm.debug, same layout
#   Cloth-<version>-windows-x86_64.zip
#   Cloth-<version>-windows-x86_64-debug.zip   Cloth.pdb, same layout
#   Cloth-<version>-wasm32.zip                 Cloth.wasm, its JS loader
#                                              (script and ES module), a
#                                              demo page, a Node example
#   Cloth-<version>-blender.zip                the Blender add-on with the
#                                              package cloth, the Linux and
#                                              Windows modules and kit
#                                              libraries
#   Cloth-<version>-source.tar.gz              the source of the commit
#   cloth-<version>-py3-none-manylinux_2_28_x86_64.whl
#                                              the Python package with the
#                                              Linux module and the kit
#                                              library
#   SHA256SUMS                                 and SHA256SUMS.minisig, when
#                                              a signing key is given
#
# Every archive holds BUILDINFO (the version, the commit, SOURCE_DATE_EPOCH
# and the Debian versions of the tools that made it) and an SPDX 2.3 SBOM
# of its files, <archive name>.spdx.json (the wheel: in its folder cloth/;
# the Blender add-on's: in cloth_plugin/).
#
# The version is the one project() in CMakeLists.txt gives. CHANGELOG.md
# must describe it ("## <version> - YYYY-MM-DD") and list nothing under
# "Unreleased", in every mode. Every time in the archives is
# SOURCE_DATE_EPOCH: the last commit's time in a git checkout; in an
# unpacked source archive (no .git) the one its BUILDINFO gives, or
# without BUILDINFO SOURCE_DATE_EPOCH from the environment. So the same
# commit gives the same bytes anywhere, at any time, with the same tools.
#
#   scripts/release.sh           a release: the tree must hold no
#                                uncommitted change; after packing, the
#                                commit is made again from a clone at
#                                another path and from the unpacked source
#                                archive, and every file must be the same
#   scripts/release.sh --once    build and pack only; the tree may hold
#                                uncommitted changes, and BUILDINFO then
#                                says "Tree: modified"
#   --rebuild-source             with --once: make it again from the
#                                unpacked source archive as well, and
#                                require the same bytes (scripts/test.sh)
#   --dist DIR                   write to DIR instead of dist/
#
# CLOTH_SIGNING_KEY names a minisign secret key file (kept outside the
# tree): SHA256SUMS is signed into SHA256SUMS.minisig. CLOTH_SIGNING_PUBKEY
# may name the public key that vendors have: the signature is then checked
# with it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

once=false
rebuild_source=false
dist=$root/dist
while (($# > 0)); do
    case "$1" in
    --once) once=true ;;
    --rebuild-source) rebuild_source=true ;;
    --dist)
        dist=$(realpath -m "$2")
        shift
        ;;
    *)
        echo "usage: $0 [--once [--rebuild-source]] [--dist DIR]" >&2
        exit 2
        ;;
    esac
    shift
done
if ! $once; then
    rebuild_source=true
fi

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

jobs=${CLOTH_JOBS:-$(nproc)}
export TZ=UTC LC_ALL=C
umask 022

# The version, and the changelog entry that describes it.
version=$(sed -n 's/^project(Cloth VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in project() of CMakeLists.txt"
grep -Eq "^## \[?${version//./\\.}\]? - [0-9]{4}-[0-9]{2}-[0-9]{2}\$" CHANGELOG.md ||
    fail "CHANGELOG.md has no entry '## $version - YYYY-MM-DD': describe the version before packing it"
unreleased=$(awk '/^## / { inside = ($0 ~ /^## \[?Unreleased\]?[ \t]*$/); next } inside && NF' CHANGELOG.md)
if [[ -n $unreleased ]]; then
    fail "CHANGELOG.md lists changes under \"Unreleased\": move them into the entry of $version (raising the version in project() if $version is out), or a package would say $version without being it"
fi

# What is packed: a git checkout, or an unpacked source archive.
source_sbom=Cloth-$version-source.spdx.json
if [[ -e $root/.git ]]; then
    from=git
    commit=$(git rev-parse HEAD)
    epoch=$(git log -1 --format=%ct)
    tree=clean
    [[ -z $(git status --porcelain --untracked-files=no) ]] || tree=modified
else
    from=archive
    if [[ -f BUILDINFO ]]; then
        [[ $(sed -n 's/^Version: //p' BUILDINFO) == "$version" ]] || fail "BUILDINFO is not that of version $version"
        commit=$(sed -n 's/^Commit: //p' BUILDINFO)
        epoch=$(sed -n 's/^Source-Date-Epoch: //p' BUILDINFO)
        tree=$(sed -n 's/^Tree: //p' BUILDINFO)
    elif [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
        commit=unknown
        epoch=$SOURCE_DATE_EPOCH
        tree=unknown
    else
        fail "neither a git checkout nor a tree with BUILDINFO: give the time of the files as SOURCE_DATE_EPOCH"
    fi
    [[ $epoch =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"
    # The files of the source are those its SBOM lists, unchanged.
    [[ -f $source_sbom ]] || fail "no $source_sbom: which files are the source?"
    if ! cmake -DACTION=check -DFOLDER="$root" -DUNLISTED=ignore -P packaging/Sbom.cmake >/dev/null 2>&1; then
        tree=modified
    fi
fi
if [[ $tree != clean ]] && ! $once; then
    fail "the tree is $tree: a release is made from a commit as it is; commit the changes first (--once packs the tree as it is, for tests)"
fi
SOURCE_DATE_EPOCH=$epoch
export SOURCE_DATE_EPOCH

# Names and modes that depend neither on the machine nor on the umask;
# every file's time is SOURCE_DATE_EPOCH.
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

# finish TOP NAME KIND ARCHIVE: BUILDINFO and the SBOM NAME.spdx.json into
# the archive's top folder, once everything else is there.
finish() {
    cp -- "$buildinfo" "$1/BUILDINFO"
    cmake -DACTION=write -DFOLDER="$1" -DNAME="$2" -DKIND="$3" -DARCHIVE="$4" -DVERSION="$version" \
        -DNOTICES="$root/THIRD-PARTY-NOTICES" -DLICENSE="$root/LICENSE" -DCOMMIT="$commit" -DEPOCH="$epoch" \
        -P "$root/packaging/Sbom.cmake"
}

mkdir -p "$dist"
rm -f "$dist"/Cloth-*.tar.gz "$dist"/Cloth-*.zip "$dist"/cloth-*.whl "$dist"/SHA256SUMS "$dist"/SHA256SUMS.minisig
for preset in release-linux release-windows wasm; do
    echo "=== $preset: configure and build" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" >/dev/null
    built=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$preset/CMakeCache.txt")
    [[ $built == "$version" ]] || fail "build/$preset is of version '$built', not $version"
done

# BUILDINFO: what the archives are made from, and with. The tools are the
# Debian packages of the compilers, linkers, binutils and packers that the
# builds used and of the start-up files, libraries and headers that went
# into the modules; dpkg names each file's package and its version.
# A tool of build/PRESET: what its compiler files or its cache name.
build_value() {
    local found
    found=$(sed -n "s/^set($2 \"\(.*\)\")\$/\1/p" "build/$1"/CMakeFiles/*/CMake*Compiler.cmake | head -n 1)
    [[ -n $found ]] || found=$(sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt")
    [[ -n $found ]] && command -v "$found"
}
# The Python wheel's: the C++ runtime that the kit library holds, and the
# Python, setuptools, wheel and zlib that pack it.
wheel_tool_files() {
    local compiler
    compiler=$(build_value release-linux CMAKE_CXX_COMPILER) || fail "no C++ compiler in build/release-linux"
    "$compiler" -print-file-name=libstdc++.a || true
    /usr/bin/python3 -c 'import os, sys, zlib, zipfile, setuptools, wheel
print(os.path.realpath(sys.executable), zipfile.__file__, setuptools.__file__, wheel.__file__, sep="\n")' || true
    ldd "$(realpath /usr/bin/python3)" | sed -n 's|.*libz\.so[^ ]* => \([^ ]*\).*|\1|p'
}
tool_files() {
    local preset key compiler
    for preset in release-linux release-windows wasm; do
        for key in CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_LINKER CMAKE_AR CMAKE_RANLIB CMAKE_OBJCOPY CMAKE_STRIP \
            CMAKE_RC_COMPILER CMAKE_MAKE_PROGRAM CLOTH_WASM_LD; do
            build_value $preset $key || true
        done
    done
    # What the compilers link into the modules.
    compiler=$(build_value release-linux CMAKE_CXX_COMPILER) || fail "no C++ compiler in build/release-linux"
    "$compiler" -print-file-name=crtbeginS.o || true
    "$compiler" -print-file-name=crti.o || true
    compiler=$(build_value release-windows CMAKE_CXX_COMPILER) || fail "no C++ compiler in build/release-windows"
    "$compiler" -print-file-name=dllcrt2.o || true
    "$compiler" -print-file-name=libmingwex.a || true
    "$compiler" -print-libgcc-file-name || true
    compiler=$(build_value wasm CMAKE_CXX_COMPILER) || fail "no C++ compiler in build/wasm"
    "$compiler" --target=wasm32-wasi -print-libgcc-file-name || true
    "$compiler" --target=wasm32-wasi -print-file-name=libc.a || true
    echo /usr/include/fast_float/fast_float.h
    command -v tar gzip zip cmake || true
    wheel_tool_files
}
# The packages of those files and of every header that the builds read
# (ninja's record of each object's headers), and their versions.
tool_packages() {
    local preset paths=() found=() missing=() output
    mapfile -t paths < <({
        tool_files
        for preset in release-linux release-windows wasm; do
            ninja -C "build/$preset" -t deps | sed -n 's|^    \(/.*\)$|\1|p'
        done
    } | grep -v "^$root/" | xargs -r realpath -e -- 2>/dev/null | sort -u)
    ((${#paths[@]} > 0)) || fail "no tools and no headers found in the builds"
    # dpkg knows /usr/bin/tar as /bin/tar where /bin is a link to /usr/bin.
    output=$(dpkg -S "${paths[@]}" 2>/dev/null | grep -v '^diversion') || true
    mapfile -t found < <(sed 's/^[^/]*: //' <<<"$output" | sort -u)
    mapfile -t missing < <(comm -23 <(printf '%s\n' "${paths[@]}") <(printf '%s\n' "${found[@]}") | sed -n 's|^/usr/|/|p')
    if ((${#missing[@]} > 0)); then
        output+=$'\n'$(dpkg -S "${missing[@]}" 2>/dev/null | grep -v '^diversion') || true
    fi
    mapfile -t packages < <(sed -n 's/^\([^/]*\): \/.*/\1/p' <<<"$output" | sed 's/, /\n/g' | sed 's/:[a-z0-9_]*$//' | sort -u)
    ((${#packages[@]} > 0)) || fail "dpkg knows none of the tools"
    dpkg-query -W -f=' ${Package} ${Version}\n' "${packages[@]}" | sort -u
}
buildinfo=$root/build/BUILDINFO
{
    echo "# What Cloth-$version was built from, and with which tools."
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Tree: $tree"
    echo "Source-Date-Epoch: $epoch"
    echo "Date: $(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
    if command -v dpkg-query >/dev/null; then
        echo "Build-System: $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release), $(dpkg --print-architecture)"
        echo "Build-Tools:"
        tool_packages
    else
        echo "Build-System: $(uname -sm), not Debian: the tools' versions are unknown"
    fi
} >"$buildinfo"
if [[ $from == archive && -f BUILDINFO ]] && ! diff <(sed -n '/^Build-/,$p' BUILDINFO) <(sed -n '/^Build-/,$p' "$buildinfo") >&2; then
    echo "release.sh: WARNING: these tools differ from those BUILDINFO names (< the release, > here): the bytes may differ" >&2
fi

# The package's own files beside the installed tree: its README, verify.sh
# with the checks it runs.
expected_hash=$(sed -n 's/^set(CLOTH_MINIMAL_HOST_HASH \([0-9a-f]*\))$/\1/p' tests/CMakeLists.txt)
[[ -n $expected_hash ]] || fail "no CLOTH_MINIMAL_HOST_HASH in tests/CMakeLists.txt"
package_files() {
    local platform=$1 top=$2 system module needs tools keep
    if [[ $platform == linux ]]; then
        system="Linux x86-64" module=lib/cloth/Cloth.kzm suffix=tar.gz keep='/@WINDOWS_BEGIN@/,/@WINDOWS_END@/d'
        needs="x86-64 and glibc 2.28 or later, nothing else (only \`libc.so.6\`, no C++ runtime)"
        tools="a C compiler with its binutils (\`cc\`, \`readelf\`, \`objdump\`, \`nm\`, \`strings\`)"
    else
        system="Windows x64" module=bin/Cloth.kzm suffix=zip keep='/@WINDOWS_BEGIN@\|@WINDOWS_END@/d'
        needs="64-bit Windows; it imports only from \`KERNEL32.dll\` and \`msvcrt.dll\`"
        tools="mingw-w64 (\`x86_64-w64-mingw32-gcc\`, \`-objdump\`, \`-windres\`) and Wine, on Linux"
    fi
    local name=Cloth-$version-$platform-x86_64
    sed -e "$keep" -e "s|@VERSION@|$version|g" -e "s|@SYSTEM@|$system|g" -e "s|@MODULE@|$module|g" \
        -e "s|@PLATFORM@|$platform|g" -e "s|@HASH@|$expected_hash|g" -e "s|@ARCHIVE@|$name.$suffix|g" \
        -e "s|@DEBUG_ARCHIVE@|$name-debug.$suffix|g" -e "s|@SBOM@|$name.spdx.json|g" -e "s|@NEEDS@|$needs|g" \
        -e "s|@TOOLS@|$tools|g" -e "s|@MAJOR_MINOR@|${version%.*}|g" -e "s|@MAJOR@|${version%%.*}|g" \
        packaging/README.md.in >"$top/README.md"
    sed -e "s|@VERSION@|$version|g" -e "s|@PLATFORM@|$platform|g" -e "s|@HASH@|$expected_hash|g" \
        packaging/verify.sh.in >"$top/verify.sh"
    chmod 0755 "$top/verify.sh"
    mkdir -p "$top/verify"
    cp -- packaging/Sbom.cmake packaging/CheckLinks.cmake tests/CheckVersion.cmake tests/CheckExports.cmake \
        tests/CheckHardening.cmake "$top/verify/"
}

for platform in linux windows; do
    build=$root/build/release-$platform
    name=Cloth-$version-$platform-x86_64
    stage=$build/stage
    rm -rf "$stage"
    mkdir -p "$stage/package" "$stage/debug"
    cmake --install "$build" --prefix "$stage/package/$name" >/dev/null
    cmake --install "$build" --prefix "$stage/debug/$name" --component debug >/dev/null
    package_files $platform "$stage/package/$name"
    if [[ $platform == linux ]]; then
        format=tar.gz
    else
        format=zip
    fi
    finish "$stage/package/$name" "$name" "$platform-x86_64" "$name.$format"
    finish "$stage/debug/$name" "$name-debug" "$platform-x86_64" "$name-debug.$format"
    pack $format "$dist/$name.$format" "$stage/package" "$name"
    pack $format "$dist/$name-debug.$format" "$stage/debug" "$name"
    echo "=== release-$platform: $dist/$name.$format, $dist/$name-debug.$format" >&2
done

# The WebAssembly module (the preset wasm, the same build as a native
# build's bin/Cloth.wasm) with the loader, as a script and as the ES module
# the build makes from it, the demo page, the Node version of the minimal
# host and its settings file, the archive's own README, the changelog, the
# licence and the notices of what Cloth.wasm holds. No file is executable.
echo "=== wasm: configure and build" >&2
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs" >/dev/null
name=Cloth-$version-wasm32
stage=$root/build/wasm/stage
rm -rf "$stage"
mkdir -p "$stage/$name"
cp -- build/wasm/bin/Cloth.wasm build/wasm/bin/ClothWasm.mjs hostkit/ClothWasm.js examples/wasm/demo.html \
    examples/wasm/minimal-host.js examples/wasm/README.md examples/minimal-host/cloth.ini CHANGELOG.md LICENSE \
    "$stage/$name/"
scripts/wasm-notices.sh THIRD-PARTY-NOTICES >"$stage/$name/THIRD-PARTY-NOTICES"
chmod 0644 "$stage/$name"/*
finish "$stage/$name" "$name" wasm32 "$name.zip"
pack zip "$dist/$name.zip" "$stage" "$name"
echo "=== wasm: $dist/$name.zip" >&2

# ---- The Blender add-on ---------------------------------------------------
# Cloth-<version>-blender.zip: the folder cloth_plugin/ as Blender installs
# it (blender/StageAddon.cmake): the add-on, the package cloth, and the
# Linux and Windows modules with their kit libraries (release-linux and
# release-windows stage them with the package), BUILDINFO and the SBOM.
name=Cloth-$version-blender
stage=$root/build/blender-stage
rm -rf "$stage"
mkdir -p "$stage"
cmake -DSOURCE="$root" -DOUTPUT="$stage/cloth_plugin" -DVERSION="$version" \
    -DLINUX_BINARIES="$root/build/release-linux/python/cloth" \
    -DWINDOWS_BINARIES="$root/build/release-windows/python/cloth" -P blender/StageAddon.cmake >/dev/null
cmp -s "$root/build/release-linux/python/cloth/Cloth.kzm" "$root/build/release-linux/stage/package/Cloth-$version-linux-x86_64/lib/cloth/Cloth.kzm" ||
    fail "the add-on's Linux module is not the Linux package's"
cmp -s "$root/build/release-windows/python/cloth/Cloth.kzm" "$root/build/release-windows/stage/package/Cloth-$version-windows-x86_64/bin/Cloth.kzm" ||
    fail "the add-on's Windows module is not the Windows package's"
finish "$stage/cloth_plugin" "$name" blender "$name.zip"
pack zip "$dist/$name.zip" "$stage" cloth_plugin
echo "=== blender: $dist/$name.zip" >&2
# ---- end of the Blender add-on -------------------------------------------

# ---- The Python wheel ------------------------------------------------------
# cloth-<version>-py3-none-manylinux_2_28_x86_64.whl: the package cloth as
# the release-linux build stages it (its Python files, the module Cloth.kzm,
# byte for byte the Linux package's, and the kit library ClothHostKit.so),
# with BUILDINFO and its SBOM in cloth/, made by Debian's setuptools and
# wheel without network (packaging/python/setup.py). Its times are
# SOURCE_DATE_EPOCH (wheel reads it), its members sorted (wheel sorts
# them), its modes those of the normalised stage. The tag is the promise
# that every binary inside loads with glibc 2.28: the highest GLIBC_
# version that any of them binds must not be newer.
wheel_glibc=2.28
wheel_tag=py3-none-manylinux_${wheel_glibc/./_}_x86_64
name=cloth-$version-$wheel_tag
echo "=== wheel: $name.whl" >&2
stage=$root/build/wheel-stage
rm -rf "$stage"
mkdir -p "$stage/cloth"
staged=build/release-linux/python/cloth
for source in python/cloth/*.py; do
    cp -- "$staged/${source##*/}" "$stage/cloth/" || fail "build/release-linux did not stage $source"
done
cp -- "$staged/Cloth.kzm" "$staged/ClothHostKit.so" "$stage/cloth/" || fail "build/release-linux staged no binaries"
cmp -s "$stage/cloth/Cloth.kzm" "build/release-linux/stage/package/Cloth-$version-linux-x86_64/lib/cloth/Cloth.kzm" ||
    fail "the wheel's Cloth.kzm is not the Linux package's"
for binary in "$stage"/cloth/Cloth.kzm "$stage"/cloth/ClothHostKit.so; do
    highest=$(objdump -T "$binary" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
    [[ $(printf '%s\n' "$highest" "$wheel_glibc" | sort -V | tail -n 1) == "$wheel_glibc" ]] ||
        fail "${binary##*/} needs GLIBC_$highest, newer than the wheel's tag $wheel_tag allows"
done
cp -- packaging/python/setup.py packaging/python/README.md LICENSE THIRD-PARTY-NOTICES "$stage/"
finish "$stage/cloth" "$name" python-linux-x86_64 "$name.whl"
normalise "$stage"
rm -f "$stage/$name.whl"
(cd "$stage" && CLOTH_VERSION=$version CLOTH_WHEEL_TAG=$wheel_tag PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 setup.py -q bdist_wheel --dist-dir "$stage/dist" >"$stage/setup.log" 2>&1) ||
    fail "setup.py bdist_wheel failed: $stage/setup.log"
[[ -f $stage/dist/$name.whl ]] || fail "setup.py bdist_wheel wrote no $name.whl: $(ls "$stage/dist")"
cp -- "$stage/dist/$name.whl" "$dist/"
echo "=== wheel: $dist/$name.whl" >&2
# ---- end of the Python wheel ----------------------------------------------

# The source: the commit's files as git archive gives them (a tree with
# uncommitted changes: those of the working tree, through a stash commit
# that touches nothing), or in an unpacked source archive the files its
# SBOM lists; BUILDINFO says which commit and time they are.
name=Cloth-$version-source
stage=$root/build/source-stage
rm -rf "$stage"
mkdir -p "$stage/$name"
if [[ $from == git ]]; then
    snapshot=HEAD
    if [[ $tree == modified ]]; then
        snapshot=$(git -c user.name=release.sh -c user.email=release.sh@localhost stash create)
    fi
    git archive --format=tar "$snapshot" | tar -C "$stage/$name" -xf -
else
    sed -n 's|^    {"SPDXID": "[^"]*", "fileName": "\./\([^"]*\)".*|\1|p' "$source_sbom" | grep -vx BUILDINFO |
        tar -C "$root" --verbatim-files-from -T - -cf - | tar -C "$stage/$name" -xf -
fi
finish "$stage/$name" "$name" source "$name.tar.gz"
pack tar.gz "$dist/$name.tar.gz" "$stage" "$name"
echo "=== source: $dist/$name.tar.gz" >&2

(cd "$dist" && sha256sum -- Cloth-*.tar.gz Cloth-*.zip cloth-*.whl >SHA256SUMS)

# The signature, with a key that never lives in the tree.
if [[ -n ${CLOTH_SIGNING_KEY:-} ]]; then
    command -v minisign >/dev/null || fail "signing needs minisign (scripts/install-deps.sh test)"
    key=$(realpath -e "$CLOTH_SIGNING_KEY") || fail "CLOTH_SIGNING_KEY names no file"
    case "$key/" in
    "$root"/*) fail "the signing key lies inside the tree ($key): keep it outside, where no commit and no archive takes it" ;;
    esac
    minisign -S -s "$key" -m "$dist/SHA256SUMS" -x "$dist/SHA256SUMS.minisig" \
        -t "Cloth $version, commit $commit: SHA256SUMS" >/dev/null || fail "minisign could not sign SHA256SUMS"
    if [[ -n ${CLOTH_SIGNING_PUBKEY:-} ]]; then
        minisign -V -q -p "$CLOTH_SIGNING_PUBKEY" -x "$dist/SHA256SUMS.minisig" -m "$dist/SHA256SUMS" >/dev/null ||
            fail "the signature does not match the public key CLOTH_SIGNING_PUBKEY"
    fi
    echo "=== signed: $dist/SHA256SUMS.minisig" >&2
fi

if ! $rebuild_source; then
    exit 0
fi

# The same bytes again: TREE/scripts/release.sh --once, later, at another
# path, without the environment's SOURCE_DATE_EPOCH and keys, must write
# the same files (the signature aside).
again=$(mktemp -d "${TMPDIR:-/tmp}/cloth-release-again.XXXXXX")
trap 'rm -rf "$again"' EXIT
rebuild() {
    local label=$1 what=$2 tree=$3 started=$SECONDS
    echo "=== reproducibility: made again from $what" >&2
    if ! (cd "$tree" && env -u SOURCE_DATE_EPOCH -u CLOTH_SIGNING_KEY -u CLOTH_SIGNING_PUBKEY CLOTH_JOBS="$jobs" \
        scripts/release.sh --once --dist "$tree/dist") >"$again/$label.log" 2>&1; then
        trap - EXIT
        fail "made again from $what, release.sh failed: $again/$label.log"
    fi
    local ours theirs file
    ours=$(cd "$dist" && ls -- SHA256SUMS Cloth-* cloth-*)
    theirs=$(cd "$tree/dist" && ls -- SHA256SUMS Cloth-* cloth-*)
    [[ $ours == "$theirs" ]] || {
        trap - EXIT
        fail "NOT reproducible: made again from $what ($tree/dist), other files: $theirs"
    }
    for file in $ours; do
        if ! cmp -s "$dist/$file" "$tree/dist/$file"; then
            trap - EXIT
            fail "NOT reproducible: made again from $what, $file differs (compare with $tree/dist/$file)"
        fi
    done
    echo "=== reproducible: made again from $what, the same bytes ($((SECONDS - started)) s)" >&2
}
if [[ $from == git ]] && ! $once; then
    git clone -q --no-hardlinks "$root" "$again/clone"
    git -C "$again/clone" checkout -q "$commit"
    rebuild clone "a clone at another path" "$again/clone"
fi
mkdir -p "$again/source"
tar -C "$again/source" -xzf "$dist/Cloth-$version-source.tar.gz"
rebuild source "the source archive, unpacked" "$again/source/Cloth-$version-source"
cat "$dist/SHA256SUMS"
