# SPDX-License-Identifier: MIT
"""python3 -m cloth: the package's commands.

    python3 -m cloth sweep SPEC.toml --out DIR [--workers N | --scheduler ADDRESS]

bakes every job of a sweep spec on a local cluster of N worker processes
(the number of processors by default) or on a running Dask cluster, into
DIR/bakes.zarr and DIR/manifest.csv (docs/Python.md). Exit status: 0 when
every job is complete, 1 when a job failed, 2 for a bad command or spec.
"""

import argparse
import sys


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="python3 -m cloth", description="The Cloth package's commands.")
    commands = parser.add_subparsers(dest="command", required=True)
    sweep = commands.add_parser(
        "sweep",
        help="bake the product of a spec's settings on a Dask cluster",
        description="Bakes every combination of a sweep spec's k0, k1, c and method into DIR/bakes.zarr, "
        "one group per job, and lists the jobs in DIR/manifest.csv. Jobs already complete there are skipped.",
    )
    sweep.add_argument("spec", metavar="SPEC.toml", help="the sweep spec (docs/Python.md, Sweeps)")
    sweep.add_argument("--out", metavar="DIR", required=True, help="the folder for bakes.zarr and manifest.csv")
    where = sweep.add_mutually_exclusive_group()
    where.add_argument("--workers", metavar="N", type=int, help="a local cluster of N worker processes")
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler, e.g. tcp://host:8786")
    sweep.add_argument("--retries", metavar="R", type=int, default=2, help="tries after a job fails (2)")
    sweep.add_argument("--quiet", action="store_true", help="no progress bar and no report of failed jobs")
    options = parser.parse_args(arguments)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers needs 1 or more")
    if options.retries < 0:
        parser.error("--retries needs 0 or more")

    from . import _sweep

    try:
        spec = _sweep.SweepSpec.load(options.spec)
    except (OSError, ValueError) as error:
        print(f"cloth sweep: {error}", file=sys.stderr)
        return 2
    client = None
    try:
        if options.scheduler:
            import distributed

            client = distributed.Client(options.scheduler)
        result = _sweep.sweep(spec, options.out, client, options.workers, not options.quiet, options.retries)
    except (OSError, ValueError, RuntimeError) as error:
        print(f"cloth sweep: {error}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    print(
        f"cloth sweep: {len(result.jobs)} jobs: {len(result.baked)} baked, {len(result.skipped)} already complete, "
        f"{len(result.failed)} failed; {result.bakes}, {result.manifest}"
    )
    return 0 if result.ok else 1


# Worker processes of a local cluster start by importing this module again:
# only the command itself runs the command.
if __name__ == "__main__":
    sys.exit(main())
