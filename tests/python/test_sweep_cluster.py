# SPDX-License-Identifier: MIT
"""The sweep on a cluster of separate programs, as on several machines: a
dask-scheduler and two dask-worker processes on 127.0.0.1, started and
stopped here, and the command line sent to the scheduler's address."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

import distributed
import pytest

from conftest import SWEEP_16, check_groups, read_manifest, toml_text

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

# Debian's commands, beside the Python that runs the tests.
BIN = pathlib.Path(sys.executable).parent


def stop(process):
    """Ends a program and the processes it started (its session)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=30)
        except ProcessLookupError:
            pass
    # Anything of its session still there.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


@pytest.fixture
def scheduler(tmp_path):
    """A dask-scheduler on a free port with two dask-workers of one thread
    each, all stopped afterwards whatever happens; yields its address. Each
    also stops by itself should this process die first: the scheduler when
    idle for ten minutes, a worker a minute after losing its scheduler."""
    processes = []
    logs = tmp_path / "logs"
    logs.mkdir()

    def start(name, *command):
        with open(logs / f"{name}.log", "wb") as log:
            processes.append(
                subprocess.Popen(
                    [str(BIN / command[0]), *map(str, command[1:])],
                    stdout=log,
                    stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL,
                    cwd=tmp_path,
                    start_new_session=True,
                )
            )

    def logged():
        return "\n".join(f"--- {log.name}\n{log.read_text()[-2000:]}" for log in sorted(logs.iterdir()))

    try:
        file = tmp_path / "scheduler.json"
        start(
            "scheduler",
            "dask-scheduler",
            "--host=127.0.0.1",
            "--port=0",
            "--no-dashboard",
            "--no-show",
            f"--scheduler-file={file}",
            "--idle-timeout=600",
        )
        deadline = time.monotonic() + 120
        while not file.exists() and processes[0].poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        assert file.exists(), f"dask-scheduler wrote no {file.name}:\n{logged()}"
        address = json.loads(file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for n in (1, 2):
            start(
                f"worker-{n}",
                "dask-worker",
                address,
                "--host=127.0.0.1",
                "--nworkers=1",
                "--nthreads=1",
                "--no-dashboard",
                f"--name=worker-{n}",
                f"--local-directory={tmp_path / f'worker-{n}'}",
                "--death-timeout=60",
            )
        with distributed.Client(address, timeout=60) as client:
            try:
                client.wait_for_workers(2, timeout=180)
            except TimeoutError:
                pytest.fail(f"the dask-workers did not join:\n{logged()}")
        yield address, logged
    finally:
        for process in reversed(processes):
            stop(process)


def test_a_dask_scheduler_with_two_dask_workers_runs_the_sweep_from_the_command_line(scheduler, tmp_path):
    address, logged = scheduler
    spec = tmp_path / "spec.toml"
    spec.write_text(toml_text(SWEEP_16))
    out = tmp_path / "out"
    done = subprocess.run(
        [sys.executable, "-m", "cloth", "sweep", str(spec), "--out", str(out), "--scheduler", address],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )
    assert done.returncode == 0, f"{done.stdout}\n{done.stderr}\n{logged()}"
    assert "16 jobs: 16 baked, 0 already complete, 0 failed" in done.stdout
    jobs = check_groups(out, SWEEP_16)
    assert [row["job"] for row in read_manifest(out)] == [job.name for job in jobs]
    with distributed.Client(address, timeout=60) as client:
        assert sorted(info["name"] for info in client.scheduler_info()["workers"].values()) == ["worker-1", "worker-2"]
