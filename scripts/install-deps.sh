#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, from Debian's packages, whatever one set of tasks needs and this
# machine lacks. As root it installs; otherwise it names the command.
#
#   scripts/install-deps.sh run    build the module and run the host program
#   scripts/install-deps.sh test   everything scripts/test.sh needs (the
#                                  default): run's set, the test frameworks,
#                                  the Windows cross build and Wine, the
#                                  sanitizers and the checks' tools
set -euo pipefail

set_name=${1:-test}

run_packages=(
    cmake ninja-build g++ make            # the Linux build
    libfast-float-dev                    # decimal to double, header-only, in both builds
    libcairo2-dev libfontconfig-dev libcli11-dev  # the host program
    libjs-three                          # three.js, built into the host program's web view
    clang lld wasi-libc libc++-14-dev-wasm32 libclang-rt-14-dev-wasm32  # Cloth.wasm (compiler-rt builtins linked in), the web view's live mode
)
test_packages=(
    "${run_packages[@]}"
    googletest libbenchmark-dev          # tests and benchmarks
    libclang-rt-14-dev                   # sanitizer builds and fuzzers (with run's clang)
    nodejs                               # running Cloth.wasm in the tests
    qemu-user-static                     # ... and in an ARM64 Node (nodejs:arm64, unpacked into the build tree by tests/wasm/arm64-node.sh)
    g++-mingw-w64-x86-64-posix           # the Windows cross build: mingw-w64's runtimes for run's clang and lld
    llvm-14                              # the Windows module: llvm-objcopy strips it, llvm-pdbutil and llvm-symbolizer check its PDB
    wine64                               # running the Windows tests
    chromium                             # opening that web view in the host program's tests
    assimp-utils                         # reading the host program's OBJ files in tests
    valgrind                             # leak check of the settings loader
    locales                              # localedef, for the comma-separator tests
    binutils                             # nm and objdump for the module checks
    clang-format                         # the formatting check
    zip unzip                            # the Windows release package (scripts/release.sh)
    minisign                             # signing and checking SHA256SUMS (the release stage of scripts/test.sh)
    python3-numpy python3-pytest         # the Python package cloth and its tests (Debian's /usr/bin/python3)
    python3-dask python3-distributed     # sweeps on a Dask cluster (python3 -m cloth sweep; dask-scheduler, dask-worker)
    python3-zarr python3-tqdm            # a sweep's bakes.zarr and its progress bar
    python3-setuptools python3-wheel python3-venv  # the wheel in scripts/release.sh, installed into a venv by release-check
    blender                              # the Blender add-on's tests, headless (blender -b; it brings its io_shape_mdd add-on and Cycles)
)

case "$set_name" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${test_packages[@]}") ;;
*)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

# The tests run Cloth.wasm in Debian's own ARM64 Node under qemu as well:
# its packages are fetched (apt-get download, checked against the signed
# package lists) and unpacked into the build tree, never installed. That
# takes arm64 as a foreign architecture of dpkg and its package lists.
arm64_lists=0
if [[ $set_name == test ]]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        arm64_lists=1
    elif ! apt-cache show nodejs:arm64 >/dev/null 2>&1; then
        arm64_lists=1
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0 && arm64_lists == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    if ((arm64_lists)); then
        echo "The ARM64 package lists are missing." >&2
        echo "Add them with: sudo dpkg --add-architecture arm64 && sudo apt-get update" >&2
    fi
    if ((${#missing[@]} > 0)); then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    fi
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ((arm64_lists)); then
    echo "Adding arm64 as a foreign architecture (package lists only; nothing of it is installed)" >&2
    dpkg --add-architecture arm64
fi
apt-get update -qq
if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}" >&2
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi
