#!/usr/bin/env bash
# Builds the module and the host program (linux-release preset) and runs the
# default scene: a sheet held at two corners swings down and hangs. The
# pictures land in out/ (out/sheet.png, out/sheet-frames.png) beside one OBJ
# mesh per 100 steps. Extra arguments go to cloth-host, for example
#   scripts/run.sh --scene torus --steps 2400
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target cloth_host -j "$(nproc)"
exec build/linux-release/bin/cloth-host --out out "$@"
