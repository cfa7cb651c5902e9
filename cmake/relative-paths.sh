#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# relative-paths.sh SOURCE_DIR BINARY_DIR COMMAND ARGS...
# Runs COMMAND (the compiler or the linker driver) with every path below
# BINARY_DIR or SOURCE_DIR in its arguments written relative to BINARY_DIR,
# where the build runs it. clang records its whole command line in the
# CodeView of each object, and lld records its own in the PDB: with the
# folders of the machine in them, two checkouts at different paths would
# give different PDBs, and so different DLLs, whose CodeView record holds
# the PDB's hash (cmake/Hardening.cmake).
set -euo pipefail
source_dir=${1%/}
binary_dir=${2%/}
shift 2
if [[ $(realpath .) != "$(realpath "$binary_dir")" ]]; then
    echo "relative-paths.sh: run from $PWD, not from the build folder $binary_dir" >&2
    exit 2
fi
source_from_binary=$(realpath -m --relative-to="$binary_dir" "$source_dir")
arguments=()
for argument in "$@"; do
    # The build folder may lie inside the source folder: it goes first.
    argument=${argument//"$binary_dir/"/}
    argument=${argument//"$binary_dir"/.}
    argument=${argument//"$source_dir/"/"$source_from_binary/"}
    argument=${argument//"$source_dir"/"$source_from_binary"}
    arguments+=("$argument")
done
exec "${arguments[@]}"
