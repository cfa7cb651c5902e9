# SPDX-License-Identifier: MIT
"""A sweep of 64 jobs on 1 and on 4 local Dask workers.

The sweep bakes the 128 x 128 sheet for 400 steps (8 frames of 50 steps)
with every combination of four K0, two K1, four C and two methods (Euler
and Runge-Kutta 4): 64 jobs, each written to bakes.zarr as a sweep writes
it. Each round starts a local cluster of N worker processes (one thread
each), lets every worker load the package, then times cloth.sweep into an
empty folder; rounds alternate 1 and 4 workers. The table gives each
run's time; the jobs' own time (the sum of the seconds each job took on its
worker) and that over the run's time, the jobs in flight on average; the
processor time the workers used and that over the run's time, the cores
the run got; and the load average of the machine before it. After each
sweep, the same 64 bakes run in as many plain processes without Dask and
without writing anything: what the machine itself gives in parallel at
that moment, against which the sweep's speed-up is to be read. The goal is
4 workers at least 3.2 times as fast as 1.

    PYTHONPATH=build/linux-release/python /usr/bin/python3 bench/python/SweepSpeed.py [--rounds 3]

scripts/bench-sweep.sh builds what it needs and runs it so.
"""

import argparse
import concurrent.futures
import logging
import multiprocessing
import os
import shutil
import statistics
import tempfile
import time

import distributed

import cloth

GOAL = 3.2
SPEC = {
    "scene": "sheet",
    "size": [128, 128],
    "frames": 8,
    "substeps": 50,
    "k0": [5.0, 10.0, 20.0, 40.0],
    "k1": [0.05, 0.5],
    "c": [0.5, 1.0, 2.0, 4.0],
    "method": ["euler", "rk4"],
}


def warm_up():
    import cloth as package

    return package.default_module().version


def cpu_seconds():
    """The processor time this worker process has used, user and system."""
    import resource

    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def bake_job(index):
    """Job `index` of the sweep, baked in memory (the reference runs)."""
    spec = cloth.SweepSpec(SPEC)
    template = _reference_cloth()
    job = spec.jobs(template, cloth.default_module().version)[index]
    began = time.perf_counter()
    cloth.bake(template, job.settings, job.frames, job.substeps, divergence="ignore")
    return time.perf_counter() - began


_reference = []


def _reference_cloth():
    if not _reference:
        _reference.append(cloth.SweepSpec(SPEC).cloth())
    return _reference[0]


def reference_run(workers):
    """The same 64 bakes in `workers` plain processes, without Dask and
    without writing: what the machine gives in parallel at that moment.
    (seconds, the sum of the bakes' seconds)."""
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        list(pool.map(warm_up_reference, range(workers)))
        began = time.perf_counter()
        seconds = list(pool.map(bake_job, range(64)))
        return time.perf_counter() - began, sum(seconds)


def warm_up_reference(_):
    _reference_cloth()
    time.sleep(0.2)  # so that every process of the pool takes one


def one_run(workers, folder):
    """(seconds of the sweep, the sum of its jobs' seconds, the processor
    seconds its workers used, the load average before it, the state hashes)."""
    with distributed.LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
        local_directory=folder,
    ) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        client.run(warm_up)
        out = os.path.join(folder, f"out-{workers}")
        load = os.getloadavg()[0]
        cpu = sum(client.run(cpu_seconds).values())
        began = time.perf_counter()
        result = cloth.sweep(SPEC, out, client=client, progress=False)
        seconds = time.perf_counter() - began
        cpu = sum(client.run(cpu_seconds).values()) - cpu
        if not result.ok or len(result.baked) != 64:
            raise SystemExit(f"the sweep on {workers} workers did not bake 64 jobs: {result}")
        jobs = sum(attributes["seconds"] for attributes in result.results.values())
        hashes = [result.results[job.name]["state_hash"] for job in result.jobs]
        shutil.rmtree(out)
    return seconds, jobs, cpu, load, hashes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-reference", action="store_true", help="leave out the runs without Dask")
    options = parser.parse_args()
    runs = {1: [], 4: []}
    references = {1: [], 4: []}
    hashes = None
    with tempfile.TemporaryDirectory(prefix="cloth-sweep-bench-") as folder:
        print("| round | workers | sweep s | jobs' s | jobs in flight | workers' CPU s | cores used | load average |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for round_number in range(1, options.rounds + 1):
            for workers in (1, 4):
                seconds, jobs, cpu, load, found = one_run(workers, folder)
                if hashes is None:
                    hashes = found
                elif found != hashes:
                    raise SystemExit("two runs of the sweep gave other state hashes")
                runs[workers].append(seconds)
                print(
                    f"| {round_number} | {workers} | {seconds:.2f} | {jobs:.2f} | {jobs / seconds:.2f} | {cpu:.2f} | "
                    f"{cpu / seconds:.2f} | {load:.1f} |",
                    flush=True,
                )
                if not options.no_reference:
                    load = os.getloadavg()[0]
                    seconds, jobs = reference_run(workers)
                    references[workers].append(seconds)
                    print(
                        f"| {round_number} | {workers}, no Dask | {seconds:.2f} | {jobs:.2f} | {jobs / seconds:.2f} "
                        f"| | | {load:.1f} |",
                        flush=True,
                    )
    best = min(runs[1]) / min(runs[4])
    median = statistics.median(runs[1]) / statistics.median(runs[4])
    print()
    print(f"speed-up of 4 workers over 1: {best:.2f} (fastest runs), {median:.2f} (medians)")
    rounds = [one / four for one, four in zip(runs[1], runs[4])]
    print(f"round by round: {', '.join(f'{ratio:.2f}' for ratio in rounds)}")
    if not options.no_reference:
        machine = [one / four for one, four in zip(references[1], references[4])]
        print(
            f"4 plain processes over 1, the same bakes without Dask: {min(references[1]) / min(references[4]):.2f} "
            f"(fastest runs); round by round: {', '.join(f'{ratio:.2f}' for ratio in machine)}"
        )
    print(f"{'met' if best >= GOAL else 'MISSED'}    4 workers at least {GOAL} times as fast as 1: {best:.2f}")


if __name__ == "__main__":
    main()
