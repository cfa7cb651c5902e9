# SPDX-License-Identifier: MIT
"""The springs of a polygon mesh, for Cloth.from_mesh.

Structural springs join the two ends of every edge; shear springs the two
pairs of opposite corners of every quad; bend springs join two neighbours a
and b of a vertex v when the way from a over v to b runs straight on in the
mesh: going round v from the edge v-a to the edge v-b through the faces on
one side, their corners at v add up to half a turn, and on the other side
they add up to half a turn too, or the way round is broken by the border.
A corner counts as the angle of the regular polygon with as many sides as
its face (a triangle's 60 degrees, a quad's 90, a pentagon's 108), whatever
the mesh's shape; an edge with one face, or with more than two, is a border.

So inside a quad grid each vertex carries two bend springs, along the two
grid lines, and inside a triangle grid three; along a straight border one
more; round a vertex where the faces do not add up to a flat, regular
surface (three or five quads, quads mixed with triangles, pentagons,
hexagons) none runs through it. Each particle keeps one spring to each
partner, listed by ascending partner index.
"""

import math
import operator
import os
import pathlib

import numpy as np


def _faces(faces, count):
    """faces as a list of tuples of vertex indices, checked."""
    if isinstance(faces, np.ndarray):
        if faces.ndim != 2:
            raise ValueError(f"faces as an array must have shape (F, k), not {faces.shape}")
        if faces.dtype == np.bool_ or not np.issubdtype(faces.dtype, np.integer):
            raise ValueError(f"faces must hold vertex indices (whole numbers), not {faces.dtype}")
        rows = faces.tolist()
    else:
        try:
            rows = list(faces)
        except TypeError:
            raise TypeError("faces must be a sequence of faces, each a sequence of vertex indices") from None
    checked = []
    for number, face in enumerate(rows):
        try:
            items = list(face)
        except TypeError:
            raise TypeError(f"face {number} is not a sequence of vertex indices") from None
        vertices = []
        for item in items:
            if isinstance(item, (bool, np.bool_)):
                raise ValueError(f"face {number} holds {item!r}, not a vertex index")
            try:
                vertex = operator.index(item)
            except TypeError:
                raise ValueError(f"face {number} holds {item!r}, not a vertex index") from None
            if not 0 <= vertex < count:
                raise ValueError(f"face {number} names vertex {vertex}, outside the {count} vertices")
            vertices.append(vertex)
        if len(vertices) < 3:
            raise ValueError(f"face {number} has {len(vertices)} vertices; a face needs at least three")
        if len(set(vertices)) != len(vertices):
            repeated = next(v for v in vertices if vertices.count(v) > 1)
            raise ValueError(f"face {number} names vertex {repeated} twice")
        checked.append(tuple(vertices))
    return checked


def mesh_springs(count, faces):
    """(link_counts, link_index): each vertex's partners, ascending."""
    faces = _faces(faces, count)
    partners = [set() for _ in range(count)]
    corners = [[] for _ in range(count)]  # per vertex: (one neighbour, the other, sides of the face)
    sides = set()
    for face in faces:
        n = len(face)
        sides.add(n)
        for k in range(n):
            v, before, after = face[k], face[k - 1], face[(k + 1) % n]
            partners[v].add(after)
            partners[after].add(v)
            corners[v].append((before, after, n))
        if n == 4:
            a, b, c, d = face
            partners[a].add(c)
            partners[c].add(a)
            partners[b].add(d)
            partners[d].add(b)

    # Angles in whole units: a turn is `turn` units, so that every regular
    # polygon's corner, (n - 2) / (2 n) of a turn, is a whole number of them.
    turn = 1
    for n in sides:
        turn = turn * 2 * n // math.gcd(turn, 2 * n)
    corner = {n: (n - 2) * turn // (2 * n) for n in sides}
    half = turn // 2

    for v in range(count):
        around = corners[v]
        if len(around) < 2:
            continue
        touching = {}  # neighbour -> the corners of v on its edge
        for number, (a, b, _) in enumerate(around):
            touching.setdefault(a, []).append(number)
            touching.setdefault(b, []).append(number)

        def walk(start, first, target=None):
            """From edge v-start through corner `first` and on round v. With
            no target: the neighbour reached at exactly half a turn, or None.
            With one: the angle at which it is reached, or None at a border."""
            at, through, angle = start, first, 0
            while True:
                a, b, n = around[through]
                at = b if a == at else a
                angle += corner[n]
                if target is None:
                    if angle == half:
                        return at
                    if angle > half:
                        return None
                elif at == target:
                    return angle
                edge = touching[at]
                if len(edge) != 2 or at == start:
                    return None
                through = edge[0] if edge[1] == through else edge[1]

        for a, edge in touching.items():
            for through in edge:
                b = walk(a, through)
                if b is None or b == a:
                    continue
                if len(edge) == 2:
                    other = edge[0] if edge[1] == through else edge[1]
                    back = walk(a, other, target=b)
                    if back is not None and back != half:
                        continue
                partners[a].add(b)
                partners[b].add(a)

    link_counts = np.fromiter((len(p) for p in partners), np.int64, count)
    link_index = np.fromiter((q for p in partners for q in sorted(p)), np.int64, int(link_counts.sum()))
    return link_counts, link_index


def load_mesh(path):
    """A mesh file as (vertices, faces, pinned): an .npz file with the
    arrays `vertices` (N, 3) and `faces` ((F, k) vertex indices, or all
    faces' indices one after the other with `face_sizes` (F,) saying how
    many each has) and optionally `pinned` (vertex indices or a mask of N);
    or a Wavefront .obj file (its `v` and `f` lines; pinned None)."""
    file = pathlib.Path(os.fspath(path))
    if not file.is_file():
        raise FileNotFoundError(f"mesh file {file} {'is not a file' if file.exists() else 'does not exist'}")
    suffix = file.suffix.lower()
    if suffix == ".npz":
        return _load_npz(file)
    if suffix == ".obj":
        return _load_obj(file)
    raise ValueError(f"mesh file {file}: an .npz or .obj file is needed, not {file.suffix or 'a file without suffix'}")


def _load_npz(file):
    try:
        with np.load(file, allow_pickle=False) as data:
            arrays = {name: data[name] for name in data.files}
    except (OSError, ValueError) as error:
        raise ValueError(f"mesh file {file} is not a NumPy .npz file: {error}") from None
    missing = [name for name in ("vertices", "faces") if name not in arrays]
    if missing:
        raise ValueError(f"mesh file {file} lacks the array {' and '.join(missing)}")
    faces = arrays["faces"]
    if "face_sizes" in arrays:
        sizes = arrays["face_sizes"]
        if sizes.ndim != 1 or faces.ndim != 1 or not np.issubdtype(sizes.dtype, np.integer) or (sizes < 0).any():
            raise ValueError(f"mesh file {file}: face_sizes and faces must be one-dimensional, whole numbers")
        if int(sizes.sum()) != faces.shape[0]:
            raise ValueError(f"mesh file {file}: face_sizes add up to {int(sizes.sum())}, faces has {faces.shape[0]}")
        faces = np.split(faces, np.cumsum(sizes)[:-1]) if sizes.shape[0] else []
    return arrays["vertices"], faces, arrays.get("pinned")


def _obj_index(word, count, number, file):
    text = word.split("/")[0]
    try:
        index = int(text)
    except ValueError:
        raise ValueError(f"{file}:{number}: {word!r} is not a vertex reference") from None
    if index == 0:
        raise ValueError(f"{file}:{number}: there is no vertex 0 (OBJ counts from 1)")
    # Negative: counted back from the last vertex so far.
    return index - 1 if index > 0 else count + index


def _load_obj(file):
    vertices = []
    faces = []
    numbers = []
    with open(file, encoding="utf-8", errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "v":
                try:
                    vertex = [float(x) for x in words[1:4]]
                except ValueError:
                    vertex = []
                if len(vertex) != 3:
                    raise ValueError(f"{file}:{number}: a vertex needs three numbers: {line.strip()!r}")
                vertices.append(vertex)
            elif words[0] == "f":
                faces.append([_obj_index(word, len(vertices), number, file) for word in words[1:]])
                numbers.append(number)
    if not vertices:
        raise ValueError(f"mesh file {file} has no vertices (v lines)")
    for face, number in zip(faces, numbers):
        for index in face:
            if not 0 <= index < len(vertices):
                raise ValueError(
                    f"{file}:{number}: vertex {index + 1 if index >= 0 else index - len(vertices)} is outside "
                    f"the {len(vertices)} vertices"
                )
    return np.array(vertices, np.float64), faces, None
