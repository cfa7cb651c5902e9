#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's own Node for ARM64 (nodejs:arm64 and the packages it needs),
# unpacked into a folder of the build tree, to run Cloth.wasm on an ARM64
# processor under qemu-aarch64-static. Nothing is installed: dpkg-deb -x
# unpacks each package into FOLDER/root, beside the machine's own Node.
#
#   tests/wasm/arm64-node.sh FOLDER
#
# then: qemu-aarch64-static -L FOLDER/root FOLDER/root/usr/bin/node script.js
#
# The packages are those of the configured Debian mirror, for arm64 as a
# foreign architecture of dpkg (scripts/install-deps.sh adds it and its
# package lists). apt-get download checks each one against the signed
# package lists; a package kept in FOLDER/debs from an earlier run is used
# again only where its SHA-256 is the one those lists give. A second run
# with the same versions unpacks nothing.
set -euo pipefail

folder=${1:?usage: $0 FOLDER}
arch=arm64
mkdir -p "$folder/debs"
folder=$(cd "$folder" && pwd)
debs=$folder/debs

# Every call of apt-cache reads all the package lists (this machine keeps no
# binary cache of them), some seconds each on a busy machine: the packages
# are looked up a whole level of the dependency tree at a time, and a run
# after one whose lists have not changed since asks apt nothing.
stamp=$folder/unpacked
if [[ -x $folder/root/usr/bin/node && -f $stamp && -z $(find /var/lib/apt/lists -newer "$stamp" -print -quit) ]]; then
    exit 0
fi

# Candidate versions by "name arch": Version, Depends (with Pre-Depends),
# Filename and SHA256 of each, from one apt-cache call for the given names.
declare -A version=() depends=() sha256=() known=()
lookup() {
    local key
    while IFS=$'\x1f' read -r key v d h; do
        known[$key]=1
        version[$key]=$v
        depends[$key]=$d
        sha256[$key]=$h
    done < <(apt-cache show --no-all-versions "$@" 2>/dev/null | awk '
        function flush() { if (p != "") print p " " a "\x1f" v "\x1f" d "\x1f" h; p = a = v = d = h = "" }
        /^Package: / { flush(); p = $2 }
        /^Architecture: / { a = $2 }
        /^Version: / { v = $2 }
        /^(Pre-)?Depends: / { sub(/^[^:]*: /, ""); d = (d == "" ? $0 : d ", " $0) }
        /^SHA256: / { h = $2 }
        END { flush() }')
}

# The package that satisfies a dependency on name for an ARM64 program:
# "name arm64" where it is built per architecture, "name all" where it is
# one package for all; nothing where no real package has that name (a
# virtual one). lookup must have seen name and name:arm64.
resolve() {
    if [[ -n ${known["$1 $arch"]:-} ]]; then
        echo "$1 $arch"
    elif [[ -n ${known["$1 all"]:-} ]]; then
        echo "$1 all"
    fi
}

# The closure of Depends and Pre-Depends from nodejs:arm64, the first
# alternative that names a real package taken from each dependency, a level
# of the tree at a time. Recommends and Suggests (ca-certificates, the
# documentation) are not needed to run a script.
declare -A seen=()
closure=()
level=("nodejs")
while ((${#level[@]} > 0)); do
    # Every name of this level and every name its packages depend on.
    names=()
    for name in "${level[@]}"; do
        names+=("$name" "$name:$arch")
    done
    lookup "${names[@]}"
    next=()
    for name in "${level[@]}"; do
        package=$(resolve "$name")
        [[ -n $package && -z ${seen[$package]:-} ]] || continue
        seen[$package]=1
        closure+=("$package")
        IFS=',' read -ra groups <<<"${depends[$package]}"
        for group in "${groups[@]}"; do
            IFS='|' read -ra alternatives <<<"$group"
            for alternative in "${alternatives[@]}"; do
                name=$(sed -e 's/(.*)//' -e 's/\[.*\]//' -e 's/[[:space:]]//g' -e 's/:any$//' <<<"$alternative")
                [[ -n $name ]] && next+=("$name|$group")
            done
        done
    done
    # Each dependency's alternatives in order: the first real one counts.
    names=()
    for entry in "${next[@]}"; do
        names+=("${entry%%|*}" "${entry%%|*}:$arch")
    done
    ((${#names[@]} == 0)) || lookup "${names[@]}"
    level=()
    declare -A done_group=()
    for entry in "${next[@]}"; do
        name=${entry%%|*}
        group=${entry#*|}
        [[ -z ${done_group[$group]:-} ]] || continue
        if [[ -n $(resolve "$name") ]]; then
            done_group[$group]=1
            level+=("$name")
        fi
    done
    for entry in "${next[@]}"; do
        group=${entry#*|}
        if [[ -z ${done_group[$group]:-} ]]; then
            echo "no package for the dependency '$group'" >&2
            exit 1
        fi
    done
    unset done_group
done

# The file apt-get download makes of each (an epoch's colon as %3a).
files=()
fetch=()
for package in "${closure[@]}"; do
    name=${package% *}
    a=${package#* }
    file=$debs/${name}_${version[$package]//:/%3a}_$a.deb
    files+=("$file")
    if [[ ! -f $file ]] || ! sha256sum --status -c <<<"${sha256[$package]}  $file"; then
        rm -f "$file"
        fetch+=("$name:$a")
    fi
done
# The same packages as last time, all kept: nothing to unpack.
if ((${#fetch[@]} == 0)) && [[ -x $folder/root/usr/bin/node && -f $stamp &&
    $(cat "$stamp") == "$(printf '%s\n' "${files[@]##*/}")" ]]; then
    touch "$stamp"
    exit 0
fi
if ((${#fetch[@]} > 0)); then
    echo "Fetching ${fetch[*]}" >&2
    # As root apt says that its download user cannot write the folder and
    # downloads as root; the check against the lists is the same.
    (cd "$debs" && apt-get download -q "${fetch[@]}" 2>&1 | grep -v "unsandboxed as root" >&2 || true)
fi
for k in "${!files[@]}"; do
    if [[ ! -f ${files[$k]} ]] || ! sha256sum --status -c <<<"${sha256[${closure[$k]}]}  ${files[$k]}"; then
        echo "${closure[$k]}: ${files[$k]} missing or not the package the signed lists name" >&2
        exit 1
    fi
done

rm -rf "$folder/root.new" "$stamp"
mkdir "$folder/root.new"
for file in "${files[@]}"; do
    dpkg-deb -x "$file" "$folder/root.new"
done
rm -rf "$folder/root"
mv "$folder/root.new" "$folder/root"
printf '%s\n' "${files[@]##*/}" >"$stamp"
echo "Unpacked for $arch: ${files[*]##*/}" >&2
