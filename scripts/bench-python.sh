#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the linux-release preset's module, cloth-host and Python package,
# and compares stepping the default sheet from Python with cloth-host's
# stepping (bench/python/StepSpeed.py; extra arguments go to it, e.g.
# --rounds 10). Prints a Markdown table and whether Python stays within
# 1.10 times cloth-host's time per step.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "${CLOTH_JOBS:-$(nproc)}" --target Cloth cloth_host cloth_python
PYTHONPATH=build/linux-release/python PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 bench/python/StepSpeed.py \
    --host build/linux-release/bin/cloth-host "$@"
