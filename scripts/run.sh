#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the module and the host program (run preset: no tests, no
# benchmarks, so only what the run needs gets installed) and runs the
# default scene: a sheet held at two corners swings down and hangs. The
# pictures land in out/ (out/sheet.png, out/sheet-frames.png) beside one OBJ
# mesh per 100 steps. Extra arguments go to cloth-host, for example
#   scripts/run.sh --scene torus --steps 2400
# CLOTH_JOBS sets the build's parallel jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake --preset run >/dev/null
cmake --build --preset run --target cloth_host -j "${CLOTH_JOBS:-$(nproc)}"
exec build/run/bin/cloth-host --out out "$@"
