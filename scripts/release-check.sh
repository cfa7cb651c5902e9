#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release packages in dist/ as a host vendor would take them
# (docs/Releases.md):
# - the archives match SHA256SUMS, and SHA256SUMS lists every archive;
# - each package, unpacked into an empty folder, with its debug archive
#   unpacked over it: the module is stripped and hardened, its debug link
#   (Linux) or CodeView record (Windows) leads to the debug file beside it,
#   Cloth.kzm.debug or Cloth.pdb, and it says the version in its file name;
# - examples/minimal-host, from the package, builds against the package
#   with find_package(Cloth): natively for Linux, with mingw-w64 for
#   Windows; it loads the packaged module (the Windows one under Wine) and
#   must print the state hash the tests require (tests/CMakeLists.txt);
# - the WebAssembly package, unpacked: its files are there, the module
#   imports nothing and exports exactly the interface, it loads through the
#   packaged loader in Node and says "Cloth,51", and the packaged Node
#   minimal host gives the same state hash as the native one.
# With --tested BUILD, the packaged modules must also be byte for byte the
# ones the tests ran: BUILD/linux-release/bin/Cloth.kzm,
# BUILD/windows/bin/Cloth.kzm and BUILD/linux-release/bin/Cloth.wasm (each
# compared if it exists), and the packaged loader hostkit/ClothWasm.js.
#
#   scripts/release-check.sh [--dist DIR] [--tested BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

dist=$root/dist
tested=""
while (($# > 0)); do
    case "$1" in
    --dist)
        dist=$(realpath "$2")
        shift
        ;;
    --tested)
        tested=$(realpath "$2")
        shift
        ;;
    *)
        echo "usage: $0 [--dist DIR] [--tested BUILD]" >&2
        exit 2
        ;;
    esac
    shift
done
export LC_ALL=C

fail() {
    echo "release-check: $*" >&2
    exit 1
}

expected_hash=$(sed -n 's/^set(CLOTH_MINIMAL_HOST_HASH \([0-9a-f]*\))$/\1/p' tests/CMakeLists.txt)
[[ -n $expected_hash ]] || fail "no CLOTH_MINIMAL_HOST_HASH in tests/CMakeLists.txt"

# Everything happens below one folder, emptied first; Wine's prefix stays
# from run to run (making one takes a while).
work=$root/build/release-check
rm -rf "$work/download" "$work/linux" "$work/windows" "$work/wasm"
mkdir -p "$work/download"

echo "=== release check: checksums" >&2
cp -- "$dist"/SHA256SUMS "$dist"/Cloth-*.tar.gz "$dist"/Cloth-*.zip "$work/download/"
(cd "$work/download" && sha256sum --strict --quiet -c SHA256SUMS) || fail "an archive does not match SHA256SUMS"
for archive in "$work"/download/Cloth-*; do
    grep -q "  ${archive##*/}\$" "$work/download/SHA256SUMS" || fail "SHA256SUMS does not list ${archive##*/}"
done

# unpack ARCHIVE FOLDER
unpack() {
    case "$1" in
    *.tar.gz) tar -C "$2" -xzf "$1" ;;
    *.zip) unzip -q -o "$1" -d "$2" ;;
    esac
}

wine=$(command -v /usr/lib/wine/wine64 wine64 wine | head -n 1) || true
for platform in linux windows; do
    if [[ $platform == linux ]]; then
        suffix=tar.gz module_dir=lib/cloth format=elf debug_file=Cloth.kzm.debug
    else
        suffix=zip module_dir=bin format=pe debug_file=Cloth.pdb
    fi
    packages=("$work"/download/Cloth-*-"$platform"-x86_64."$suffix")
    if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
        fail "not exactly one $platform package in $dist"
    fi
    package=${packages[0]}
    name=$(basename "$package" ".$suffix")
    version=${name#Cloth-}
    version=${version%-"$platform"-x86_64}
    debug=$work/download/$name-debug.$suffix
    [[ -f $debug ]] || fail "no debug archive $name-debug.$suffix"

    echo "=== release check: $name" >&2
    unpacked=$work/$platform
    mkdir -p "$unpacked"
    unpack "$package" "$unpacked"
    prefix=$unpacked/$name
    [[ -d $prefix ]] || fail "$name.$suffix does not unpack into $name/"
    module=$prefix/$module_dir/Cloth.kzm
    [[ -f $module ]] || fail "no $module_dir/Cloth.kzm in $name.$suffix"
    for file in include/cloth/ClothPlugin.h include/cloth/ClothVersion.h lib/cmake/Cloth/ClothConfig.cmake \
        share/doc/Cloth/LICENSE share/doc/Cloth/examples/minimal-host/CMakeLists.txt; do
        [[ -f $prefix/$file ]] || fail "no $file in $name.$suffix"
    done
    grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/Cloth/ClothConfigVersion.cmake" ||
        fail "the CMake package in $name.$suffix is not version $version"
    [[ ! -e $prefix/$module_dir/$debug_file ]] || fail "$name.$suffix holds the debug file"
    unpack "$debug" "$unpacked"
    [[ -f $prefix/$module_dir/$debug_file ]] || fail "$name-debug.$suffix does not put $debug_file beside the module"

    if [[ $platform == linux ]]; then
        objdump=objdump version_tool=strings export_tool=nm
    else
        objdump=x86_64-w64-mingw32-objdump version_tool=x86_64-w64-mingw32-windres export_tool=$objdump
    fi
    cmake -DMODULE="$module" -DFORMAT=$format -DOBJDUMP=$objdump -DREADELF=readelf -DSOURCE_DIR="$root" \
        -DBINARY_DIR="$root/build" -P tests/CheckHardening.cmake >/dev/null
    cmake -DMODULE="$module" -DVERSION="$version" -DFORMAT=$format -DTOOL=$version_tool \
        -P tests/CheckVersion.cmake >/dev/null
    cmake -DMODULE="$module" -DFORMAT=$format -DTOOL="$export_tool" -P tests/CheckExports.cmake >/dev/null

    if [[ -n $tested ]]; then
        built=$tested/$([[ $platform == linux ]] && echo linux-release || echo windows)/bin/Cloth.kzm
        if [[ -f $built ]]; then
            cmp -s "$module" "$built" || fail "the packaged $module_dir/Cloth.kzm is not the tested $built"
            echo "    the packaged module is the tested $built" >&2
        fi
    fi

    # The example, from the package, against the package.
    host_build=$work/$platform-host
    rm -rf "$host_build"
    configure=(cmake -S "$prefix/share/doc/Cloth/examples/minimal-host" -B "$host_build" -G Ninja
        -DCMAKE_BUILD_TYPE=Release)
    if [[ $platform == linux ]]; then
        configure+=(-DCMAKE_PREFIX_PATH="$prefix")
    else
        configure+=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
            -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCloth_DIR="$prefix/lib/cmake/Cloth")
    fi
    "${configure[@]}" >"$work/$platform-host.log" 2>&1 || fail "configuring minimal-host failed: $work/$platform-host.log"
    cmake --build "$host_build" >>"$work/$platform-host.log" 2>&1 || fail "building minimal-host failed: $work/$platform-host.log"
    settings=$prefix/share/doc/Cloth/examples/minimal-host/cloth.ini
    if [[ $platform == linux ]]; then
        output=$("$host_build/minimal-host" "$module" "$settings") || fail "minimal-host failed"
    else
        [[ -n $wine ]] || fail "Wine is needed to run the Windows example"
        output=$(WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
            "$wine" "$host_build/minimal-host.exe" "Z:$module" "Z:$settings" 2>/dev/null | tr -d '\r') ||
            fail "minimal-host.exe failed under Wine"
    fi
    for line in "module Cloth,51, header version $version" "state hash $expected_hash"; do
        grep -qxF "$line" <<<"$output" || fail "$name: minimal-host did not print '$line':"$'\n'"$output"
    done
    echo "    minimal-host, built against the package, loads its module: state hash $expected_hash" >&2
done
if [[ -x /usr/lib/wine/wineserver ]]; then
    WINEPREFIX=$work/wineprefix /usr/lib/wine/wineserver -k 2>/dev/null || true
fi

# The WebAssembly package: the version of the native ones.
packages=("$work"/download/Cloth-*-wasm32.zip)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    fail "not exactly one wasm32 package in $dist"
fi
name=$(basename "${packages[0]}" .zip)
[[ $name == "Cloth-$version-wasm32" ]] || fail "$name.zip does not have the version of the native packages ($version)"
echo "=== release check: $name" >&2
mkdir -p "$work/wasm"
unpack "${packages[0]}" "$work/wasm"
prefix=$work/wasm/$name
[[ -d $prefix ]] || fail "$name.zip does not unpack into $name/"
for file in Cloth.wasm ClothWasm.js demo.html minimal-host.js cloth.ini README.md LICENSE THIRD-PARTY-NOTICES; do
    [[ -f $prefix/$file ]] || fail "no $file in $name.zip"
done
grep -q 'src="ClothWasm.js"' "$prefix/demo.html" || fail "the demo page of $name.zip does not load ClothWasm.js"
command -v node >/dev/null || fail "Node is needed to check the WebAssembly package"
# No imports, exactly the exports of the interface, and the identity through
# the packaged loader.
node -e '
    const fs = require("fs");
    const [folder] = process.argv.slice(1);
    const bytes = fs.readFileSync(`${folder}/Cloth.wasm`);
    const module = new WebAssembly.Module(bytes);
    const imports = WebAssembly.Module.imports(module);
    if (imports.length !== 0) {
        throw new Error(`Cloth.wasm imports ${JSON.stringify(imports)}`);
    }
    const exports = WebAssembly.Module.exports(module).map((e) => `${e.name}:${e.kind}`).sort().join(" ");
    const wanted = ["memory:memory", "__heap_base:global", "PluginNameQX7:function", "PluginExecQX72:function",
        "PluginExecQX73:function", "ClothSettingsFromText:function"].sort().join(" ");
    if (exports !== wanted) {
        throw new Error(`Cloth.wasm exports ${exports}, not ${wanted}`);
    }
    require(`${folder}/ClothWasm.js`).load(bytes).then((cloth) => {
        if (cloth.identity() !== "Cloth,51") {
            throw new Error(`Cloth.wasm says ${JSON.stringify(cloth.identity())}`);
        }
    }).catch((error) => {
        console.error(error.message);
        process.exit(1);
    });' "$prefix" || fail "$name.zip: Cloth.wasm is not the module of the interface"
echo "    no imports, the six exports, identity Cloth,51" >&2
if [[ -n $tested ]]; then
    if [[ -f $tested/linux-release/bin/Cloth.wasm ]]; then
        cmp -s "$prefix/Cloth.wasm" "$tested/linux-release/bin/Cloth.wasm" ||
            fail "the packaged Cloth.wasm is not the tested $tested/linux-release/bin/Cloth.wasm"
        echo "    the packaged module is the tested $tested/linux-release/bin/Cloth.wasm" >&2
    fi
    cmp -s "$prefix/ClothWasm.js" hostkit/ClothWasm.js || fail "the packaged ClothWasm.js is not hostkit/ClothWasm.js"
fi
output=$(cd "$work" && node "$prefix/minimal-host.js") || fail "minimal-host.js failed"
for line in "module Cloth,51" "state hash $expected_hash"; do
    grep -qxF "$line" <<<"$output" || fail "$name: minimal-host.js did not print '$line':"$'\n'"$output"
done
echo "    minimal-host.js loads the packaged module: state hash $expected_hash" >&2
echo "=== release check: passed" >&2
