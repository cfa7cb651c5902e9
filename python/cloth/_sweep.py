# SPDX-License-Identifier: MIT
"""Sweeps: the product of lists of settings baked on a Dask cluster.

A spec (TOML) names a cloth (a scene at a size, or a mesh file), the frames
and substeps, and lists of K0, K1, C and methods. Each combination is one
job: a bake, written by the worker that runs it into DIR/bakes.zarr as one
group with the arrays pos and vel and the bake's attributes. A bake is a
pure function of its inputs, so a job's name is a digest of them: the same
job is the same group in every run, on every machine. A worker writes the
group under a temporary name in DIR/.partial/ and renames it into
bakes.zarr when it is complete; a group in bakes.zarr is therefore always
whole, and a job whose group is there is done. DIR/manifest.csv lists every
job with its parameters, its state hash and its time.
"""

import csv
import hashlib
import io
import itertools
import json
import math
import numbers
import os
import pathlib
import shutil
import socket
import sys
import time
import tomllib
import uuid

import numpy as np

from ._bake import Baking
from ._cloth import Cloth
from ._mesh import load_mesh
from ._module import default_module
from ._settings import METHODS, Settings, method_value, real

#: What a job's name and its group's layout follow; raised when either changes.
SWEEP_FORMAT = 1
BAKES = "bakes.zarr"
MANIFEST = "manifest.csv"
PARTIAL = ".partial"
SPEC_KEYS = ("scene", "mesh", "size", "pinned", "frames", "substeps", "k0", "k1", "c", "method")
MANIFEST_COLUMNS = (
    "job",
    "scene",
    "mesh",
    "count_i",
    "count_j",
    "particles",
    "frames",
    "substeps",
    "k0",
    "k1",
    "c",
    "method",
    "state_hash",
    "seconds",
    "diverged_at",
    "error",
)
_METHOD_NAMES = {value: name for name, value in METHODS.items()}
# Force evaluations per step, by Method value.
_EVALUATIONS = {METHODS["rk4"]: 4, METHODS["heun"]: 2}


def method_text(value):
    """A Method value as a spec writes it: "euler", "heun", "rk4" or the number."""
    return _METHOD_NAMES.get(value, str(value))


class SweepSpec:
    """A sweep's spec, checked: the cloth's source, the frames and substeps,
    and the lists whose product the sweep bakes.

    SweepSpec.load(path) reads a TOML file (a mesh file's path is taken
    from the spec file's folder); SweepSpec(dict) takes the same keys as a
    dict (a mesh path from the current folder).
    """

    def __init__(self, values, name="the spec", folder=None):
        self.name = name
        if not isinstance(values, dict):
            raise TypeError(f"a sweep spec is a path or a dict, not {type(values).__name__}")
        unknown = sorted(set(values) - set(SPEC_KEYS))
        if unknown:
            self._fail(f"unknown key {', '.join(unknown)} (the keys are {', '.join(SPEC_KEYS)})")
        if ("scene" in values) == ("mesh" in values):
            self._fail('give either scene = "<name>" or mesh = "<file>.npz" / "<file>.obj"')
        self.scene = self.mesh = None
        self.size = None
        if "scene" in values:
            self.scene = values["scene"]
            if not isinstance(self.scene, str):
                self._fail(f"scene must be a name, not {self.scene!r}")
            if "size" in values:
                size = values["size"]
                if not isinstance(size, list) or len(size) != 2:
                    self._fail(f"size must be [count_i, count_j], not {size!r}")
                self.size = (self._whole("size", size[0], 1), self._whole("size", size[1], 1))
            if "pinned" in values:
                self._fail("pinned is for a mesh; a scene pins its own particles")
        else:
            mesh = values["mesh"]
            if not isinstance(mesh, str):
                self._fail(f"mesh must be a file name, not {mesh!r}")
            if "size" in values:
                self._fail("size is for a scene; a mesh has its own vertices")
            self.mesh = pathlib.Path(folder or ".", mesh).absolute()
        self.pinned = values.get("pinned")
        if self.pinned is not None and not (
            isinstance(self.pinned, list) and all(isinstance(p, int) and not isinstance(p, bool) for p in self.pinned)
        ):
            self._fail(f"pinned must be a list of vertex indices, not {self.pinned!r}")
        for key in ("frames", "substeps"):
            if key not in values:
                self._fail(f"{key} is missing")
        self.frames = self._whole("frames", values["frames"], 1)
        self.substeps = self._whole("substeps", values["substeps"], 1)
        self.k0 = self._list(values, "k0", lambda v: real("k0", v))
        self.k1 = self._list(values, "k1", lambda v: real("k1", v))
        self.c = self._list(values, "c", lambda v: real("c", v))
        self.method = self._list(values, "method", method_value)

    @classmethod
    def load(cls, path):
        file = pathlib.Path(os.fspath(path))
        try:
            with open(file, "rb") as opened:
                values = tomllib.load(opened)
        except FileNotFoundError:
            raise FileNotFoundError(f"sweep spec {file} does not exist") from None
        except tomllib.TOMLDecodeError as error:
            raise ValueError(f"{file}: not TOML: {error}") from None
        return cls(values, str(file), file.absolute().parent)

    def _fail(self, text):
        raise ValueError(f"{self.name}: {text}")

    def _whole(self, key, value, least):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
            self._fail(f"{key} must be a whole number from {least} on, not {value!r}")
        return int(value)

    def _list(self, values, key, convert):
        """A list of settings values, each once."""
        if key not in values:
            self._fail(f"{key} is missing (a list of values; the sweep bakes every combination)")
        given = values[key]
        if not isinstance(given, list) or not given:
            self._fail(f"{key} must be a list of one value or more, not {given!r}")
        converted = []
        for item in given:
            try:
                value = convert(item)
            except (TypeError, ValueError) as error:
                self._fail(str(error))
            # By bits: -0.0 and 0.0 are two settings, a NaN is one.
            if any(_same(value, seen) for seen in converted):
                self._fail(f"{key} lists {item!r} twice")
            converted.append(value)
        return converted

    def cloth(self):
        """The cloth every job starts from."""
        if self.scene is not None:
            size = self.size or (None, None)
            try:
                return Cloth.scene(self.scene, *size)
            except ValueError as error:
                self._fail(str(error))
        vertices, faces, pinned = load_mesh(self.mesh)
        if self.pinned is not None:
            if pinned is not None:
                self._fail(f"pinned is given twice: in the spec and in {self.mesh}")
            pinned = self.pinned
        try:
            return Cloth.from_mesh(vertices, faces, pinned)
        except (TypeError, ValueError) as error:
            self._fail(f"{self.mesh}: {error}")

    def jobs(self, cloth, module_version):
        """The jobs, one per combination of k0, k1, c and method (the last
        varying fastest), each named by a digest of what its bake depends on."""
        digest = cloth_digest(cloth)
        source = {"scene": self.scene, "size": list(cloth.grid_shape[1:])} if self.scene else {"mesh": self.mesh.name}
        jobs = []
        for k0, k1, c, method in itertools.product(self.k0, self.k1, self.c, self.method):
            settings = Settings(k0=k0, k1=k1, c=c, method=method)
            inputs = json.dumps(
                {
                    "format": SWEEP_FORMAT,
                    "cloth": digest,
                    "frames": self.frames,
                    "substeps": self.substeps,
                    "settings": settings.record.tobytes().hex(),
                    "module": module_version,
                },
                sort_keys=True,
            )
            name = "job-" + hashlib.sha256(inputs.encode("ascii")).hexdigest()[:16]
            jobs.append(
                Job(name, settings, self.frames, self.substeps, source, cloth.count, digest, module_version)
            )
        return jobs


def recipe(cloth):
    """What a worker needs to build the cloth again, small where it can be:
    a scene's name and size, or else the cloth's arrays as from_links takes
    them."""
    if cloth.scene_name is not None:
        return ("scene", cloth.scene_name, *cloth.grid_shape[1:])
    return (
        "links",
        {
            "positions": np.array(cloth.start),
            "link_counts": np.array(cloth.link_counts),
            "link_index": np.array(cloth.links["Index"]),
            "rest_length": np.array(cloth.links["RestLength"]),
            "pinned": cloth.pinned != 0,
        },
    )


# The cloths this worker process has built, by digest: every job of a sweep
# starts from the same one, built once.
_templates = {}
_TEMPLATES_KEPT = 2


def _template(made_from, digest):
    cloth = _templates.get(digest)
    if cloth is None:
        if made_from[0] == "scene":
            cloth = Cloth.scene(*made_from[1:])
        else:
            cloth = Cloth.from_links(**made_from[1])
        if cloth_digest(cloth) != digest:
            raise RuntimeError(
                f"this worker ({socket.gethostname()}) builds another cloth from the spec than the client: give "
                "every worker the same cloth package"
            )
        while len(_templates) >= _TEMPLATES_KEPT:
            _templates.pop(next(iter(_templates)))
        _templates[digest] = cloth
    return cloth


def _same(a, b):
    return np.float64(a).tobytes() == np.float64(b).tobytes() if isinstance(a, float) else a == b


def cloth_digest(cloth):
    """SHA-256 of what a bake reads of a cloth: its particles' state, pins
    and springs (not the addresses in its records)."""
    digest = hashlib.sha256()
    records = cloth.particles
    for field in ("Pos", "Vel", "Pinned", "LinkCount"):
        digest.update(np.ascontiguousarray(records[field]).tobytes())
    digest.update(np.ascontiguousarray(cloth.links["Index"]).tobytes())
    digest.update(np.ascontiguousarray(cloth.links["RestLength"]).tobytes())
    digest.update(np.ascontiguousarray(cloth.start).tobytes())
    return digest.hexdigest()


class Job:
    """One bake of a sweep: its settings, frames and substeps, and the name
    of its group in bakes.zarr."""

    __slots__ = ("name", "settings", "frames", "substeps", "source", "particles", "cloth", "module_version")

    def __init__(self, name, settings, frames, substeps, source, particles, cloth, module_version):
        self.name = name
        self.settings = settings
        self.frames = frames
        self.substeps = substeps
        self.source = source
        self.particles = particles
        self.cloth = cloth
        self.module_version = module_version

    @property
    def key(self):
        """The Dask key: the same job is the same task."""
        return f"cloth-bake-{self.name[4:]}"

    def describe(self):
        s = self.settings
        return f"k0={s.k0!r}, k1={s.k1!r}, c={s.c!r}, method={method_text(s.method)}"

    def __reduce__(self):
        return (Job, tuple(getattr(self, name) for name in Job.__slots__))

    def __repr__(self):
        return f"<cloth sweep job {self.name}: {self.describe()}>"


def _attributes(group_folder):
    """The attributes of a complete group, or None where there is none."""
    try:
        with open(os.path.join(group_folder, ".zattrs"), encoding="utf-8") as opened:
            attributes = json.load(opened)
    except (FileNotFoundError, NotADirectoryError, ValueError):
        return None
    return attributes if isinstance(attributes, dict) else None


def completed(out, job, strict=True):
    """The attributes of the job's group in out/bakes.zarr, or None if it has
    none yet. Something else in the group's place is an error (strict), or
    as good as no group (the job then fails where it runs, and says why)."""
    final = os.path.join(out, BAKES, job.name)
    if not os.path.lexists(final):
        return None
    attributes = _attributes(final) if os.path.isdir(final) else None
    if not attributes or attributes.get("job") != job.name:
        if not strict:
            return None
        raise RuntimeError(f"{final} is in the way: it is not this job's complete group; move it away")
    return attributes


def run_job(job, made_from, out):
    """Runs one job on a worker: bakes it into a temporary group and renames
    that into bakes.zarr. made_from is the cloth's recipe(). Returns the
    group's attributes; a job that another run or another try has completed
    is not baked again."""
    import zarr

    done = completed(out, job)
    if done is not None:
        return done
    module = default_module()
    if module.version != job.module_version:
        raise RuntimeError(
            f"this worker ({socket.gethostname()}) has module version {module.version}, the sweep "
            f"{job.module_version}: give every worker the same cloth package"
        )
    cloth = _template(made_from, job.cloth)
    partial = os.path.join(out, PARTIAL, f"{job.name}.{socket.gethostname()}.{os.getpid()}.{uuid.uuid4().hex[:8]}")
    os.makedirs(partial)
    try:
        began = time.perf_counter()
        group = zarr.group(store=zarr.DirectoryStore(partial))
        shape = (job.frames + 1, cloth.count, 3)
        layout = {"shape": shape, "chunks": (1, cloth.count, 3), "dtype": "<f8", "compressor": None}
        pos = group.create_dataset("pos", **layout)
        vel = group.create_dataset("vel", **layout)
        baking = Baking(cloth, job.settings, job.frames, job.substeps, module, "ignore", pos=pos, vel=vel)
        baking.advance()
        baked = baking.bake
        settings = baked.settings
        attributes = {
            "job": job.name,
            "state_hash": baked.state_hash(),
            "settings": {**settings.to_dict(), "method_name": settings.method_name},
            "steps": baked.step_of(-1),
            "frames": job.frames,
            "substeps": job.substeps,
            "source": job.source,
            "particles": cloth.count,
            "cloth_sha256": job.cloth,
            "module_version": module.version,
            "diverged_at": baked.diverged_at,
            "divergence": baked.divergence,
            "likely_cause": baked.likely_cause,
            "seconds": round(time.perf_counter() - began, 6),
            "format": SWEEP_FORMAT,
        }
        group.attrs.put(attributes)
        final = os.path.join(out, BAKES, job.name)
        try:
            # Atomic: the group appears whole or not at all. A name already
            # taken (the same job completed meanwhile) keeps the first.
            os.rename(partial, final)
        except OSError:
            done = completed(out, job)
            if done is None:
                raise
            shutil.rmtree(partial, ignore_errors=True)
            return done
        return attributes
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise


class SweepResult:
    """What a sweep did: `jobs` (every job, in the spec's order), `results`
    (each complete job's group attributes, by name), `baked` and `skipped`
    (names baked now, and found complete), `failed` ({name: error text}),
    and the paths `bakes` and `manifest`."""

    def __init__(self, out, jobs):
        self.out = out
        self.bakes = out / BAKES
        self.manifest = out / MANIFEST
        self.jobs = jobs
        self.results = {}
        self.baked = []
        self.skipped = []
        self.failed = {}

    @property
    def ok(self):
        return not self.failed

    def __repr__(self):
        return (
            f"<cloth.SweepResult {len(self.jobs)} jobs: {len(self.baked)} baked, {len(self.skipped)} already "
            f"complete, {len(self.failed)} failed>"
        )


def sweep(spec, out, client=None, workers=None, progress=True, retries=2):
    """Bakes every job of a sweep spec (a TOML file's path, or a dict of its
    keys) into out/bakes.zarr and lists them in out/manifest.csv.

    client: a distributed.Client to run the jobs on. Without one, the
    current default client if there is one, otherwise a local cluster of
    `workers` processes (the number of processors by default), started for
    the sweep and closed after it. Jobs already complete in out are skipped.
    A job that fails (after `retries` more tries) is reported with its
    parameters on stderr, and the others go on. progress: a progress bar
    and those reports on stderr. Returns a SweepResult.
    """
    if not isinstance(spec, SweepSpec):
        spec = SweepSpec(spec) if isinstance(spec, dict) else SweepSpec.load(spec)
    cloth = spec.cloth()
    version = default_module().version
    jobs = spec.jobs(cloth, version)
    out = pathlib.Path(os.fspath(out)).absolute()
    out.mkdir(parents=True, exist_ok=True)
    _bakes_group(out / BAKES)
    result = SweepResult(out, jobs)
    todo = []
    for job in jobs:
        done = completed(out, job, strict=False)
        if done is None:
            todo.append(job)
        else:
            result.results[job.name] = done
            result.skipped.append(job.name)

    try:
        if todo:
            _run(todo, cloth, out, result, client, workers, progress, retries)
    finally:
        _clear_partials(out, jobs)
        _write_manifest(result)
    return result


def _bakes_group(path):
    """bakes.zarr's own group, made once: later runs leave it as it is."""
    if not (path / ".zgroup").exists():
        import zarr

        zarr.open_group(str(path), mode="a")


def _report(text, bar):
    if bar is not None:
        bar.write(text, file=sys.stderr)
    else:
        print(text, file=sys.stderr)


def _run(todo, cloth, out, result, client, workers, progress, retries):
    import distributed

    cluster = None
    if client is None:
        try:
            client = distributed.default_client()
        except ValueError:
            import logging

            cluster = distributed.LocalCluster(
                n_workers=workers or os.cpu_count() or 1,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
                silence_logs=logging.ERROR,
            )
            client = distributed.Client(cluster)
    bar = None
    if progress:
        from tqdm import tqdm

        bar = tqdm(
            total=len(result.jobs), initial=len(result.skipped), desc="cloth sweep",
            unit="job",
            file=sys.stderr,
            disable=None,
        )
    try:
        # A scene travels as its name and size; a mesh's arrays once to
        # each worker that needs them.
        made_from = recipe(cloth)
        if made_from[0] != "scene":
            (made_from,) = client.scatter([made_from], hash=False)
        # Longest first, so that no long job is left to run alone at the
        # end: Runge-Kutta 4 computes the forces four times a step, Heun
        # twice, Euler once. Dask starts tasks in the order they come.
        todo = sorted(todo, key=lambda job: -_EVALUATIONS.get(job.settings.method, 1))
        futures = client.map(
            run_job,
            todo,
            made_from=made_from,
            out=str(out),
            key=[job.key for job in todo],
            pure=True,
            retries=retries,
        )
        by_key = {job.key: job for job in todo}
        for future in distributed.as_completed(futures):
            job = by_key[future.key]
            if future.status == "finished":
                result.results[job.name] = future.result()
                result.baked.append(job.name)
            else:
                error = future.exception()
                text = f"{type(error).__name__}: {error}".replace("\n", " ")
                result.failed[job.name] = text
                if progress:
                    _report(f"cloth sweep: job {job.name} ({job.describe()}) failed: {text}", bar)
            future.release()
            if bar is not None:
                bar.update()
    finally:
        if bar is not None:
            bar.close()
        if cluster is not None:
            client.close()
            cluster.close()


def _clear_partials(out, jobs):
    """Temporary groups of these jobs that a stopped worker left behind."""
    folder = out / PARTIAL
    if not folder.is_dir():
        return
    names = {job.name for job in jobs}
    for entry in folder.iterdir():
        if entry.name.split(".", 1)[0] in names:
            shutil.rmtree(entry, ignore_errors=True)
    try:
        folder.rmdir()
    except OSError:
        pass


def _number(value):
    return "" if value is None else repr(value) if isinstance(value, float) else str(value)


def manifest_rows(result):
    """The manifest's rows, one per job in the spec's order."""
    rows = []
    for job in result.jobs:
        s = job.settings
        done = result.results.get(job.name)
        size = job.source.get("size", ["", ""])
        seconds = done["seconds"] if done else None
        rows.append(
            {
                "job": job.name,
                "scene": job.source.get("scene", ""),
                "mesh": job.source.get("mesh", ""),
                "count_i": size[0],
                "count_j": size[1],
                "particles": job.particles,
                "frames": job.frames,
                "substeps": job.substeps,
                "k0": _number(s.k0),
                "k1": _number(s.k1),
                "c": _number(s.c),
                "method": method_text(s.method),
                "state_hash": done["state_hash"] if done else "",
                "seconds": "" if seconds is None or not math.isfinite(seconds) else f"{seconds:.3f}",
                "diverged_at": _number(done.get("diverged_at")) if done else "",
                "error": result.failed.get(job.name, ""),
            }
        )
    return rows


def _write_manifest(result):
    """manifest.csv, replaced whole (written beside it, then renamed), and
    left untouched when it would not change."""
    text = io.StringIO()
    writer = csv.DictWriter(text, MANIFEST_COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(manifest_rows(result))
    data = text.getvalue().encode("utf-8")
    path = result.manifest
    try:
        if path.read_bytes() == data:
            return
    except FileNotFoundError:
        pass
    temporary = path.with_name(f".{path.name}.{os.getpid()}.{uuid.uuid4().hex[:8]}")
    try:
        temporary.write_bytes(data)
        os.replace(temporary, path)
    finally:
        temporary.unlink(missing_ok=True)
