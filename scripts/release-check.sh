#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release in dist/ as a host vendor would take it
# (docs/Releases.md):
# - the archives match SHA256SUMS, and SHA256SUMS lists every archive; with
#   --key, SHA256SUMS.minisig is good for that public key, and no longer
#   good once one byte of SHA256SUMS has changed;
# - every archive holds the same BUILDINFO, and its SBOM lists each of its
#   files with its checksums (packaging/Sbom.cmake); every link of its
#   documents leads to a file inside it (packaging/CheckLinks.cmake);
# - each platform package, unpacked into an empty folder with its debug
#   archive unpacked over it, passes its own verify.sh, which checks the
#   checksums (and the signature), the files against the SBOM, the links,
#   the version, the exports, the hardening and the debug link (Linux) or
#   CodeView record (Windows) to Cloth.kzm.debug or Cloth.pdb, and builds
#   share/doc/Cloth/examples/minimal-host against the package with
#   find_package(Cloth) (for Windows with mingw-w64) and runs it on the
#   packaged module (under Wine) for the state hash the tests require;
# - the WebAssembly package, unpacked: its files are there, none of them
#   executable, and its README lists exactly them and links to nothing
#   outside the archive; the module imports nothing, exports exactly the
#   interface and says the version in its section cloth.version; it loads
#   through both forms of the packaged loader in Node and says "Cloth,51";
#   the packaged Node minimal host gives the same state hash as the native
#   one with either; the changelog describes the version;
# - the source archive unpacks into Cloth-<version>-source/ with the
#   BUILDINFO of a commit;
# - the Python wheel: its tag in its name and its WHEEL file, cloth/ with
#   the package's files, BUILDINFO and the SBOM, the Linux package's
#   Cloth.kzm; every binary inside binds no GLIBC_ version newer than the
#   tag's manylinux_2_NN and needs no library beyond those manylinux
#   allows; installed into a fresh venv (Debian's Python with its system
#   packages, no network), examples/python/minimal_host.py on it prints the
#   state hash the tests require, and python3 -m cloth sweep bakes a small
#   spec on a local cluster.
# With --tested BUILD, the packaged modules must also be byte for byte the
# ones the tests ran: BUILD/linux-release/bin/Cloth.kzm,
# BUILD/windows/bin/Cloth.kzm and BUILD/linux-release/bin/Cloth.wasm (each
# compared if it exists), the packaged loaders hostkit/ClothWasm.js and
# BUILD/linux-release/bin/ClothWasm.mjs, and the wheel's kit library
# BUILD/linux-release/bin/ClothHostKit.so.
#
#   scripts/release-check.sh [--dist DIR] [--tested BUILD] [--key PUBLIC_KEY]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

dist=$root/dist
tested=""
key=""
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
    --key)
        key=$(realpath "$2")
        shift
        ;;
    *)
        echo "usage: $0 [--dist DIR] [--tested BUILD] [--key PUBLIC_KEY]" >&2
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
rm -rf "$work/download" "$work/linux" "$work/windows" "$work/wasm" "$work/source" "$work/tampered" \
    "$work"/*-verify "$work/wheel"
mkdir -p "$work/download"

echo "=== release check: checksums" >&2
cp -- "$dist"/SHA256SUMS "$dist"/Cloth-*.tar.gz "$dist"/Cloth-*.zip "$dist"/cloth-*.whl "$work/download/"
[[ ! -f $dist/SHA256SUMS.minisig ]] || cp -- "$dist/SHA256SUMS.minisig" "$work/download/"
(cd "$work/download" && sha256sum --strict --quiet -c SHA256SUMS) || fail "an archive does not match SHA256SUMS"
for archive in "$work"/download/Cloth-* "$work"/download/cloth-*; do
    grep -q "  ${archive##*/}\$" "$work/download/SHA256SUMS" || fail "SHA256SUMS does not list ${archive##*/}"
done

# unpack ARCHIVE FOLDER
unpack() {
    case "$1" in
    *.tar.gz) tar -C "$2" -xzf "$1" ;;
    *.zip) unzip -q -o "$1" -d "$2" ;;
    esac
}

# The version, from the Linux package's name.
packages=("$work"/download/Cloth-*-linux-x86_64.tar.gz)
if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
    fail "not exactly one Linux package in $dist"
fi
version=$(basename "${packages[0]}" -linux-x86_64.tar.gz)
version=${version#Cloth-}

# The signature: good for the key, and bad for SHA256SUMS with one byte
# changed (in the line of an archive that the package's check does not
# read, so that only the signature can tell).
if [[ -n $key ]]; then
    echo "=== release check: signature" >&2
    [[ -f $work/download/SHA256SUMS.minisig ]] || fail "--key given, but $dist has no SHA256SUMS.minisig"
    minisign -V -q -p "$key" -x "$work/download/SHA256SUMS.minisig" -m "$work/download/SHA256SUMS" >/dev/null ||
        fail "SHA256SUMS.minisig is not good for $key"
    mkdir -p "$work/tampered"
    cp -- "$work/download/SHA256SUMS.minisig" "$work/download/Cloth-$version-linux-x86_64.tar.gz" "$work/tampered/"
    line=$(grep -n "  Cloth-$version-source.tar.gz\$" "$work/download/SHA256SUMS" | cut -d: -f1)
    [[ -n $line ]] || fail "SHA256SUMS does not list the source archive"
    # The first hexadecimal digit of the source archive's checksum, changed.
    digit=$(sed -n "${line}s/^\(.\).*/\1/p" "$work/download/SHA256SUMS")
    other=$([[ $digit == 0 ]] && echo 1 || echo 0)
    sed "${line}s/^./$other/" "$work/download/SHA256SUMS" >"$work/tampered/SHA256SUMS"
    [[ $(cmp -l "$work/download/SHA256SUMS" "$work/tampered/SHA256SUMS" | wc -l) == 1 ]] ||
        fail "the tampered SHA256SUMS should differ in exactly one byte"
    mkdir -p "$work/tampered/unpacked"
    unpack "$work/tampered/Cloth-$version-linux-x86_64.tar.gz" "$work/tampered/unpacked"
    if output=$("$work/tampered/unpacked/Cloth-$version-linux-x86_64/verify.sh" --sums "$work/tampered/SHA256SUMS" \
        --key "$key" --work "$work/tampered/work" 2>&1); then
        fail "verify.sh took a SHA256SUMS with one byte changed:"$'\n'"$output"
    fi
    grep -q "signature" <<<"$output" || fail "verify.sh refused the changed SHA256SUMS, but not for its signature:"$'\n'"$output"
    echo "    SHA256SUMS.minisig is good for $key; with one byte of SHA256SUMS changed, verify.sh refuses it" >&2
elif [[ -f $work/download/SHA256SUMS.minisig ]]; then
    echo "    SHA256SUMS.minisig not checked: no --key" >&2
fi

# archive_files FOLDER NAME: BUILDINFO (the same in every archive) and the
# SBOM of the archive, which lists every file; the links of its documents.
buildinfo=""
archive_files() {
    local folder=$1 name=$2
    [[ -f $folder/BUILDINFO ]] || fail "$name holds no BUILDINFO"
    grep -qx "Version: $version" "$folder/BUILDINFO" || fail "the BUILDINFO of $name is not that of $version"
    grep -Eqx "Commit: [0-9a-f]{40}" "$folder/BUILDINFO" || fail "the BUILDINFO of $name names no commit"
    if [[ -z $buildinfo ]]; then
        buildinfo=$folder/BUILDINFO
    else
        cmp -s "$buildinfo" "$folder/BUILDINFO" || fail "the BUILDINFO of $name differs from that of the other archives"
    fi
    [[ -f $folder/$name.spdx.json ]] || fail "$name holds no SBOM $name.spdx.json"
    cmake -DACTION=check -DFOLDER="$folder" -P packaging/Sbom.cmake >/dev/null || fail "the SBOM of $name"
    cmake -DFOLDER="$folder" -P packaging/CheckLinks.cmake >/dev/null || fail "a link of $name leads outside it"
}

for platform in linux windows; do
    if [[ $platform == linux ]]; then
        suffix=tar.gz module_dir=lib/cloth debug_file=Cloth.kzm.debug
    else
        suffix=zip module_dir=bin debug_file=Cloth.pdb
    fi
    name=Cloth-$version-$platform-x86_64
    package=$work/download/$name.$suffix
    debug=$work/download/$name-debug.$suffix
    [[ -f $package ]] || fail "no $name.$suffix"
    [[ -f $debug ]] || fail "no debug archive $name-debug.$suffix"

    echo "=== release check: $name" >&2
    unpacked=$work/$platform
    mkdir -p "$unpacked/debug"
    unpack "$debug" "$unpacked/debug"
    archive_files "$unpacked/debug/$name" "$name-debug"
    unpack "$package" "$unpacked"
    prefix=$unpacked/$name
    [[ -d $prefix ]] || fail "$name.$suffix does not unpack into $name/"
    archive_files "$prefix" "$name"
    [[ -x $prefix/verify.sh ]] || fail "$name.$suffix holds no verify.sh"
    [[ ! -e $prefix/$module_dir/$debug_file ]] || fail "$name.$suffix holds the debug file"
    unpack "$debug" "$unpacked"
    [[ -f $prefix/$module_dir/$debug_file ]] || fail "$name-debug.$suffix does not put $debug_file beside the module"

    if [[ -n $tested ]]; then
        built=$tested/$([[ $platform == linux ]] && echo linux-release || echo windows)/bin/Cloth.kzm
        if [[ -f $built ]]; then
            cmp -s "$prefix/$module_dir/Cloth.kzm" "$built" ||
                fail "the packaged $module_dir/Cloth.kzm is not the tested $built"
            echo "    the packaged module is the tested $built" >&2
        fi
    fi

    # The package's own check, as the vendor runs it.
    WINEPREFIX=$work/wineprefix "$prefix/verify.sh" --sums "$work/download/SHA256SUMS" ${key:+--key "$key"} \
        --work "$work/$platform-verify" 2>&1 | sed 's/^/    /' >&2 || fail "$name: its verify.sh failed"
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
wasm_files=(Cloth.wasm ClothWasm.js ClothWasm.mjs demo.html minimal-host.js cloth.ini README.md CHANGELOG.md LICENSE
    THIRD-PARTY-NOTICES)
for file in "${wasm_files[@]}"; do
    [[ -f $prefix/$file ]] || fail "no $file in $name.zip"
done
# No member is executable, in the archive or unpacked.
executable=$(zipinfo "${packages[0]}" | awk '$1 ~ /^-/ && $1 ~ /x/ { print $NF }')
[[ -z $executable ]] || fail "executable members in $name.zip: $executable"
[[ -z $(find "$prefix" -type f -perm /111) ]] || fail "$name.zip unpacks into executable files"

# The README stands alone: its table of files is the archive's files, and
# every relative link resolves inside the archive.
# shellcheck disable=SC2016 # the backticks are Markdown's
listed=$(awk '/^\| File \| What \|/ { table = 1; next } table && !/^\|/ { table = 0 }
    table && !/^\|---/ { split($0, cells, "|"); print cells[2] }' "$prefix/README.md" |
    grep -o '`[^`]*`' | tr -d '`' | sed "s/<version>/$version/" | sort)
members=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[[ $listed == "$members" ]] || fail "the README of $name.zip lists other files than the archive holds:"$'\n'"$(
    diff <(echo "$listed") <(echo "$members"))"
while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target =~ ^[a-z]+: ]] && continue
    [[ -e $prefix/$target ]] || fail "the README of $name.zip links to $target, which the archive lacks"
done < <(grep -o '\]([^)]*)' "$prefix/README.md" | sed 's/^](//; s/)$//')
grep -q "^## \[\?$version\]\?\( \|$\)" "$prefix/CHANGELOG.md" || fail "the CHANGELOG.md of $name.zip does not describe $version"
for part in "1. fast_float" "2. wasi-libc (musl)"; do
    grep -qxF "$part" "$prefix/THIRD-PARTY-NOTICES" || fail "the notices of $name.zip lack $part"
done
grep -q 'src="ClothWasm.js"' "$prefix/demo.html" || fail "the demo page of $name.zip does not load ClothWasm.js"
command -v node >/dev/null || fail "Node is needed to check the WebAssembly package"
# No imports, exactly the exports of the interface, the version in the
# section cloth.version, and the identity and version through both forms of
# the packaged loader; the ES module holds the script unchanged.
node --input-type=module -e '
    import fs from "fs";
    import { createRequire } from "module";
    import { pathToFileURL } from "url";
    const [folder, version] = process.argv.slice(1);
    const script = fs.readFileSync(`${folder}/ClothWasm.js`, "utf8");
    if (!fs.readFileSync(`${folder}/ClothWasm.mjs`, "utf8").includes(script)) {
        throw new Error("ClothWasm.mjs is not made from ClothWasm.js");
    }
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
    const sections = WebAssembly.Module.customSections(module, "cloth.version").map((s) => Buffer.from(s).toString());
    if (sections.length !== 1 || sections[0] !== `Cloth ${version}`) {
        throw new Error(`the section cloth.version of Cloth.wasm says ${JSON.stringify(sections)}, not "Cloth ${version}"`);
    }
    const loaders = {
        "ClothWasm.js": createRequire(import.meta.url)(`${folder}/ClothWasm.js`),
        "ClothWasm.mjs": (await import(pathToFileURL(`${folder}/ClothWasm.mjs`).href)).default,
    };
    for (const [name, loader] of Object.entries(loaders)) {
        const cloth = await loader.load(bytes);
        if (cloth.identity() !== "Cloth,51" || cloth.version !== `Cloth ${version}`) {
            throw new Error(`through ${name}, Cloth.wasm says ${JSON.stringify([cloth.identity(), cloth.version])}`);
        }
    }' "$prefix" "$version" || fail "$name.zip: Cloth.wasm or its loaders are not as above"
echo "    no imports, the six exports, version Cloth $version, identity Cloth,51 through both loaders" >&2
if [[ -n $tested ]]; then
    if [[ -f $tested/linux-release/bin/Cloth.wasm ]]; then
        cmp -s "$prefix/Cloth.wasm" "$tested/linux-release/bin/Cloth.wasm" ||
            fail "the packaged Cloth.wasm is not the tested $tested/linux-release/bin/Cloth.wasm"
        echo "    the packaged module is the tested $tested/linux-release/bin/Cloth.wasm" >&2
    fi
    if [[ -f $tested/linux-release/bin/ClothWasm.mjs ]]; then
        cmp -s "$prefix/ClothWasm.mjs" "$tested/linux-release/bin/ClothWasm.mjs" ||
            fail "the packaged ClothWasm.mjs is not the tested $tested/linux-release/bin/ClothWasm.mjs"
    fi
    cmp -s "$prefix/ClothWasm.js" hostkit/ClothWasm.js || fail "the packaged ClothWasm.js is not hostkit/ClothWasm.js"
fi
for loader in ClothWasm.js ClothWasm.mjs; do
    output=$(cd "$work" && node "$prefix/minimal-host.js" --loader "$prefix/$loader") ||
        fail "minimal-host.js --loader $loader failed"
    for line in "module Cloth,51" "version Cloth $version" "state hash $expected_hash"; do
        grep -qxF "$line" <<<"$output" || fail "$name: minimal-host.js --loader $loader did not print '$line':"$'\n'"$output"
    done
done
echo "    minimal-host.js loads the packaged module through either loader: state hash $expected_hash" >&2
name=Cloth-$version-wasm32
archive_files "$work/wasm/$name" "$name"
echo "    BUILDINFO and the SBOM" >&2

# ---- The Blender add-on ---------------------------------------------------
# Cloth-<version>-blender.zip unpacks into cloth_plugin/ with BUILDINFO and
# its SBOM; it carries the package cloth and the modules of the platform
# packages above, byte for byte, with a kit library for each; installed
# into a headless Blender (a scripts folder of its own), it registers and
# loads the Linux module, which says the version.
name=Cloth-$version-blender
echo "=== release check: $name" >&2
[[ -f $work/download/$name.zip ]] || fail "no $name.zip"
rm -rf "$work/blender"
mkdir -p "$work/blender"
unpack "$work/download/$name.zip" "$work/blender"
addon=$work/blender/cloth_plugin
[[ -f $addon/__init__.py && -f $addon/cloth/__init__.py ]] || fail "$name.zip does not unpack into cloth_plugin/ with the package cloth"
[[ -z $(find "$work/blender" -mindepth 1 -maxdepth 1 ! -name cloth_plugin) ]] || fail "$name.zip holds more than cloth_plugin/"
cmp -s "$addon/cloth/linux-x86_64/Cloth.kzm" "$work/linux/Cloth-$version-linux-x86_64/lib/cloth/Cloth.kzm" ||
    fail "$name.zip: cloth/linux-x86_64/Cloth.kzm is not the Linux package's module"
cmp -s "$addon/cloth/windows-x86_64/Cloth.kzm" "$work/windows/Cloth-$version-windows-x86_64/bin/Cloth.kzm" ||
    fail "$name.zip: cloth/windows-x86_64/Cloth.kzm is not the Windows package's module"
[[ -f $addon/cloth/linux-x86_64/ClothHostKit.so && -f $addon/cloth/windows-x86_64/ClothHostKit.dll ]] ||
    fail "$name.zip lacks a kit library"
archive_files "$addon" "$name"
command -v blender >/dev/null || fail "Blender is needed to check $name.zip (scripts/install-deps.sh test)"
cmake -DBLENDER="$(command -v blender)" -DSCRIPT="$root/tests/blender/check_install.py" \
    -DADDON="$work/download/$name.zip" -DEXTRA="$version" -DHOME="$work/blender-home" \
    -P tests/blender/RunBlender.cmake >"$work/blender-check.log" 2>&1 ||
    fail "$name.zip does not install into Blender and register: $work/blender-check.log"
echo "    installs into Blender $(blender --version 2>/dev/null | sed -n '1s/^Blender //p') and registers; the module says $version" >&2
# ---- end of the Blender add-on -------------------------------------------

echo "=== release check: Cloth-$version-source" >&2
name=Cloth-$version-source
[[ -f $work/download/$name.tar.gz ]] || fail "no $name.tar.gz"
mkdir -p "$work/source"
unpack "$work/download/$name.tar.gz" "$work/source"
[[ -f $work/source/$name/CMakeLists.txt && -x $work/source/$name/scripts/release.sh ]] ||
    fail "$name.tar.gz does not unpack into $name/ with the sources"
archive_files "$work/source/$name" "$name"
echo "    $(grep '^Commit: ' "$buildinfo"), BUILDINFO and the SBOM" >&2

# ---- The Python wheel ------------------------------------------------------
wheels=("$work"/download/cloth-*.whl)
if ((${#wheels[@]} != 1)) || [[ ! -f ${wheels[0]} ]]; then
    fail "not exactly one Python wheel in $dist"
fi
wheel=${wheels[0]}
name=$(basename "$wheel" .whl)
echo "=== release check: $name.whl" >&2
[[ $name =~ ^cloth-${version//./\\.}-py3-none-manylinux_([0-9]+)_([0-9]+)_x86_64$ ]] ||
    fail "$name.whl is not named cloth-$version-py3-none-manylinux_<glibc>_x86_64.whl"
tag=${name#"cloth-$version-"}
tag_glibc=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}
mkdir -p "$work/wheel/unpacked"
unzip -q "$wheel" -d "$work/wheel/unpacked"
info=$work/wheel/unpacked/cloth-$version.dist-info
[[ -f $info/WHEEL && -f $info/METADATA && -f $info/RECORD ]] || fail "$name.whl has no cloth-$version.dist-info"
grep -qx "Tag: $tag" "$info/WHEEL" || fail "the WHEEL file of $name.whl does not say Tag: $tag"
grep -qx "Root-Is-Purelib: false" "$info/WHEEL" || fail "$name.whl is marked pure, but holds binaries"
grep -qx "Version: $version" "$info/METADATA" || fail "the METADATA of $name.whl is not that of version $version"
package=$work/wheel/unpacked/cloth
for file in "$root"/python/cloth/*.py Cloth.kzm ClothHostKit.so BUILDINFO; do
    [[ -f $package/${file##*/} ]] || fail "$name.whl lacks cloth/${file##*/}"
done
archive_files "$package" "$name"
cmp -s "$package/Cloth.kzm" "$work/linux/Cloth-$version-linux-x86_64/lib/cloth/Cloth.kzm" ||
    fail "the Cloth.kzm of $name.whl is not the Linux package's"
if [[ -n $tested && -f $tested/linux-release/bin/ClothHostKit.so ]]; then
    cmp -s "$package/ClothHostKit.so" "$tested/linux-release/bin/ClothHostKit.so" ||
        fail "the ClothHostKit.so of $name.whl is not the tested $tested/linux-release/bin/ClothHostKit.so"
    echo "    the packaged kit library is the tested $tested/linux-release/bin/ClothHostKit.so" >&2
fi
# The tag's promise: no binary inside binds a newer glibc, or needs a
# library that manylinux does not allow (the C++ runtime is inside the kit).
allowed_needed=" libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 libgcc_s.so.1 ld-linux-x86-64.so.2 "
binaries=0
while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
    binaries=$((binaries + 1))
    symbols=$(objdump -T "$file") || fail "objdump -T failed on ${file#"$work/wheel/unpacked/"}"
    highest=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$symbols" | sed 's/GLIBC_//' | sort -uV | tail -n 1)
    [[ -n $highest && $(printf '%s\n' "$highest" "$tag_glibc" | sort -V | tail -n 1) == "$tag_glibc" ]] ||
        fail "${file#"$work/wheel/unpacked/"} needs GLIBC_$highest, newer than its tag $tag allows"
    ! grep -Eq '(GLIBCXX|CXXABI)_[0-9]' <<<"$symbols" ||
        fail "${file#"$work/wheel/unpacked/"} binds the system's C++ runtime"
    while read -r needed; do
        [[ $allowed_needed == *" $needed "* ]] ||
            fail "${file#"$work/wheel/unpacked/"} needs $needed, which manylinux does not allow"
    done < <(objdump -p "$file" | sed -n 's/^ *NEEDED *//p')
    echo "    ${file#"$work/wheel/unpacked/"}: GLIBC_$highest at most, needs $(objdump -p "$file" |
        sed -n 's/^ *NEEDED *//p' | tr '\n' ' ')" >&2
done < <(find "$work/wheel/unpacked" -type f -print0 | sort -z)
((binaries == 2)) || fail "$name.whl holds $binaries binaries, not Cloth.kzm and ClothHostKit.so"
# Installed as a user installs it, into a fresh venv on Debian's Python,
# offline; run from outside the tree, with nothing but the venv to find it.
/usr/bin/python3 -m venv --system-site-packages "$work/wheel/venv" || fail "cannot make a venv"
python=$work/wheel/venv/bin/python
"$python" -m pip install --quiet --no-index --no-cache-dir --disable-pip-version-check "$wheel" ||
    fail "pip cannot install $name.whl into a fresh venv"
where=$(cd "$work/wheel" && env -u PYTHONPATH "$python" -I -c 'import cloth; print(cloth.__file__)')
[[ $where == "$work/wheel/venv/"* ]] || fail "the venv imports cloth from $where, not from the installed wheel"
output=$(cd "$work/wheel" && env -u PYTHONPATH "$python" -I "$root/examples/python/minimal_host.py" \
    "$root/examples/minimal-host/cloth.ini") || fail "examples/python/minimal_host.py failed on the installed wheel"
for line in "module Cloth,51, version $version" "state hash $expected_hash"; do
    grep -qxF "$line" <<<"$output" || fail "minimal_host.py on the installed wheel did not print '$line':"$'\n'"$output"
done
echo "    installed into a fresh venv: minimal_host.py prints state hash $expected_hash" >&2
printf '%s\n' 'scene = "sheet"' 'size = [9, 7]' 'frames = 4' 'substeps = 5' 'k0 = [5.0]' 'k1 = [0.5]' \
    'c = [0.5, 1.0]' 'method = ["rk4"]' >"$work/wheel/sweep.toml"
output=$(cd "$work/wheel" && env -u PYTHONPATH "$python" -I -m cloth sweep sweep.toml --out sweep --workers 1 --quiet) ||
    fail "python3 -m cloth sweep failed on the installed wheel:"$'\n'"$output"
grep -q "2 jobs: 2 baked, 0 already complete, 0 failed" <<<"$output" ||
    fail "python3 -m cloth sweep on the installed wheel:"$'\n'"$output"
echo "    python3 -m cloth sweep bakes on a local cluster from the installed wheel" >&2
# ---- end of the Python wheel ------------------------------------------------
echo "=== release check: passed" >&2
