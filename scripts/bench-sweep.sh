#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the linux-release preset's module and Python package, and times a
# sweep of 64 jobs (the 128 x 128 sheet, 400 steps each) on a local Dask
# cluster of 1 and of 4 worker processes (bench/python/SweepSpeed.py; extra
# arguments go to it, e.g. --rounds 5). Prints a Markdown table and whether
# 4 workers are at least 3.2 times as fast as 1. It needs 4 free cores to
# show that.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "${CLOTH_JOBS:-$(nproc)}" --target cloth_python
PYTHONPATH=build/linux-release/python PYTHONDONTWRITEBYTECODE=1 exec /usr/bin/python3 bench/python/SweepSpeed.py "$@"
