#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the linux-release preset's module, cloth-host and Blender add-on,
# and measures the add-on in Debian's Blender, headless
# (bench/blender/BakeSpeed.py; extra arguments go to it, e.g. --rounds 20):
# baking the default sheet against cloth-host's stepping (goal: within 1.2
# times), and scrubbing a 257 x 129 bake (goal: 30 frames a second).
# Prints Markdown tables and whether each goal is met.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "${CLOTH_JOBS:-$(nproc)}" --target Cloth cloth_host cloth_blender_addon
extra=$(
    IFS=';'
    echo "$*"
)
exec cmake -DBLENDER="$(command -v blender)" -DSCRIPT="$PWD/bench/blender/BakeSpeed.py" \
    -DADDON="$PWD/build/linux-release/blender/cloth_plugin.zip" -DHOME="$PWD/build/linux-release/bench-blender" \
    -DHOST="$PWD/build/linux-release/bin/cloth-host" -DEXTRA="$extra" -P tests/blender/RunBlender.cmake
