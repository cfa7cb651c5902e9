#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the formatting, then builds and runs every test: the Linux release
# build, the Windows build under Wine, the sanitizer builds and a short
# bounded run of every fuzzer; then packs the release and checks it as a
# host vendor would (scripts/release.sh, scripts/release-check.sh).
# Exits non-zero if anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test || exit 1

jobs=${CLOTH_JOBS:-$(nproc)}  # CLOTH_JOBS=4 on a shared machine
presets=(linux-release windows linux-asan fuzz linux-tsan)
failed=()
passed=()
timings=()
started=$SECONDS
# Seconds since the previous mark, kept per stage for the closing lines.
mark() {
    timings+=("$1 $((SECONDS - started)) s")
    started=$SECONDS
}

echo "=== format: clang-format check" >&2
if scripts/format.sh --check; then
    passed+=(format)
else
    failed+=("format (run scripts/format.sh)")
fi
mark format

rm -f build/windows/wine-restarts.log
for preset in "${presets[@]}"; do
    echo "=== ${preset}: configure and build" >&2
    if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset (build)")
        mark "$preset"
        continue
    fi
    echo "=== ${preset}: test" >&2
    if ctest --preset "$preset" -j "$jobs"; then
        passed+=("$preset")
    else
        failed+=("$preset")
    fi
    mark "$preset"
done

# The release as a vendor gets it: packed from this checkout (without the
# make from a clone, which wants every change committed) and made again
# from its source archive, the same bytes; SHA256SUMS signed with a
# throwaway key made here; then checked as a vendor would, each package by
# its own verify.sh, which must refuse a SHA256SUMS with one byte changed.
# The packaged modules must be the very bytes the presets above tested.
echo "=== release: package, make again from the source archive, sign and check" >&2
key=$(mktemp -d "${TMPDIR:-/tmp}/cloth-release-key.XXXXXX")
if minisign -G -W -p "$key/test.pub" -s "$key/test.key" >/dev/null &&
    CLOTH_SIGNING_KEY=$key/test.key CLOTH_SIGNING_PUBKEY=$key/test.pub \
        scripts/release.sh --once --rebuild-source --dist build/release-dist &&
    scripts/release-check.sh --dist build/release-dist --tested build --key "$key/test.pub"; then
    passed+=(release)
else
    failed+=(release)
fi
rm -rf "$key"
mark release

# Leave no Wine server behind.
if [[ -x /usr/lib/wine/wineserver ]]; then
    WINEPREFIX="$PWD/build/windows/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
fi

echo
# Wine starts that failed before the program printed anything, and were
# tried again (cmake/wine-run.sh.in).
if [[ -s build/windows/wine-restarts.log ]]; then
    echo "Wine failed to start a program and it was started again:"
    cat build/windows/wine-restarts.log
fi
echo "time per stage: ${timings[*]}"
echo "builds tested: ${passed[*]:-none}"
if ((${#failed[@]} > 0)); then
    echo "FAILED: ${failed[*]}"
fi
echo "${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
