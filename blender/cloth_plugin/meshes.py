# SPDX-License-Identifier: MIT
"""Meshes as the cloth sees them: their arrays, what makes one unfit to be
a cloth, the pin group, and the mesh of one of cloth-host's scenes. No UI
here; errors are PluginError with a sentence for the user."""

import zlib

import numpy as np

from .errors import PluginError


def vertices(mesh):
    """The vertices' coordinates, (N, 3) float64 (the mesh keeps float32)."""
    co = np.empty(len(mesh.vertices) * 3, np.float32)
    mesh.vertices.foreach_get("co", co)
    return co.reshape(-1, 3).astype(np.float64)


def polygons(mesh):
    """(loop starts, loop totals, each loop's vertex) as int arrays."""
    count = len(mesh.polygons)
    starts = np.empty(count, np.int32)
    totals = np.empty(count, np.int32)
    mesh.polygons.foreach_get("loop_start", starts)
    mesh.polygons.foreach_get("loop_total", totals)
    corners = np.empty(len(mesh.loops), np.int32)
    mesh.loops.foreach_get("vertex_index", corners)
    return starts, totals, corners


def faces(mesh):
    """The faces as cloth.Cloth.from_mesh takes them: one sequence of vertex
    indices per face."""
    starts, totals, corners = polygons(mesh)
    return [corners[start : start + total] for start, total in zip(starts.tolist(), totals.tolist())]


def topology(mesh):
    """A number that changes when the mesh's vertices or faces do (not
    their positions): a bake drives only the mesh it was made of."""
    starts, totals, corners = polygons(mesh)
    value = zlib.crc32(np.int64(len(mesh.vertices)).tobytes())
    for array in (starts, totals, corners):
        value = zlib.crc32(array.tobytes(), value)
    return value


def problems(mesh, name):
    """What makes a mesh unfit to be a cloth, as sentences (none: fit)."""
    if len(mesh.polygons) == 0:
        return [
            f'"{name}" has no faces: a cloth is made of its faces (their edges and diagonals are the '
            "springs); fill it with faces, or add one of cloth-host's scenes"
        ]
    found = []
    co = vertices(mesh)
    _, _, corners = polygons(mesh)
    used = np.zeros(len(co), np.bool_)
    used[corners] = True
    loose = np.flatnonzero(~used)
    if loose.size:
        found.append(
            f'"{name}" has {loose.size} loose vertices, in no face (vertex {int(loose[0])} the first): they would '
            "fall on their own; delete them (Mesh > Clean Up > Delete Loose)"
        )
    edges = np.empty(len(mesh.edges) * 2, np.int32)
    mesh.edges.foreach_get("vertices", edges)
    edges = edges.reshape(-1, 2)
    short = np.flatnonzero((co[edges[:, 0]] == co[edges[:, 1]]).all(axis=1))
    if short.size:
        a, b = (int(v) for v in edges[short[0]])
        found.append(
            f'"{name}" has {short.size} edges of zero length (vertices {a} and {b} the first): a spring '
            "needs two ends apart; merge them (Mesh > Clean Up > Merge by Distance)"
        )
    return found


def pin_mask(obj, group_name):
    """The vertices of the object's vertex group with a weight above 0, as a
    boolean mask; no group name pins nothing."""
    count = len(obj.data.vertices)
    mask = np.zeros(count, np.bool_)
    if not group_name:
        return mask
    group = obj.vertex_groups.get(group_name)
    if group is None:
        names = ", ".join(f'"{g.name}"' for g in obj.vertex_groups) or "none"
        raise PluginError(
            f'"{obj.name}" has no vertex group "{group_name}" to pin (its groups: {names}); choose one in '
            "Physics > Cloth plug-in > Pin Group, or clear the field to pin nothing"
        )
    index = group.index
    for vertex in obj.data.vertices:
        for element in vertex.groups:
            if element.group == index and element.weight > 0.0:
                mask[vertex.index] = True
    return mask


class GridLayout:
    """How the mesh of a scene shows its grid: one vertex per particle (a
    grid point that a seam or a pole repeats is the same vertex, so the
    surface closes), in the particles' order, and for each vertex the grid
    point (i, j) it is taken from after the module's write-back."""

    def __init__(self, scene_cloth, module):
        grid = scene_cloth.grid()
        count = scene_cloth.count
        # The module's own write-back says which particle each point shows:
        # a cloth whose x is its particle number, written into the grid.
        probe = scene_cloth.copy()
        probe.pos[:] = 0.0
        probe.pos[:, 0] = np.arange(count, dtype=np.float64)
        module.write_grid(grid, probe)
        shown = grid.points[:, :, 0].astype(np.int64)  # (count_i, count_j)
        count_i, count_j = shown.shape
        flat = shown.ravel()
        particles, first = np.unique(flat, return_index=True)
        if not np.array_equal(particles, np.arange(count)):
            raise PluginError(f"the {scene_cloth.scene_name} grid does not show each of its {count} particles")
        self.grid = grid
        self.count = count
        #: Vertex v (particle v) is grid point (point_i[v], point_j[v]).
        self.point_i, self.point_j = np.divmod(first, count_j)
        # The quads between neighbouring points; at a pole two corners are
        # one particle, and the quad is a triangle.
        i, j = np.meshgrid(np.arange(count_i - 1), np.arange(count_j - 1), indexing="ij")
        i, j = i.ravel(), j.ravel()
        quads = np.stack((shown[i, j], shown[i + 1, j], shown[i + 1, j + 1], shown[i, j + 1]), axis=1)
        uv = np.stack(
            (
                np.stack((i, i + 1, i + 1, i), axis=1) / max(count_i - 1, 1),
                np.stack((j, j, j + 1, j + 1), axis=1) / max(count_j - 1, 1),
            ),
            axis=2,
        )
        corners, totals, uvs = [], [], []
        for quad, quad_uv in zip(quads.tolist(), uv):
            keep = [k for k in range(4) if quad[k] != quad[k - 1]]
            if len(keep) >= 3:
                corners.extend(quad[k] for k in keep)
                totals.append(len(keep))
                uvs.extend(quad_uv[k] for k in keep)
        self.corners = np.array(corners, np.int32)
        self.totals = np.array(totals, np.int32)
        self.starts = np.concatenate(([0], np.cumsum(self.totals[:-1]))).astype(np.int32)
        self.uv = np.array(uvs, np.float32).reshape(-1, 2)

    def positions(self, module, cloth):
        """The vertices' positions for the cloth's state, through the
        module's write-back into the grid, (N, 3) float64."""
        module.write_grid(self.grid, cloth)
        return self.grid.points[self.point_i, self.point_j]


def fill_mesh(mesh, layout, positions):
    """Builds a scene's mesh: its vertices, faces, UV map, smooth shading."""
    mesh.vertices.add(layout.count)
    mesh.vertices.foreach_set("co", positions.astype(np.float32).ravel())
    mesh.loops.add(len(layout.corners))
    mesh.loops.foreach_set("vertex_index", layout.corners)
    mesh.polygons.add(len(layout.totals))
    mesh.polygons.foreach_set("loop_start", layout.starts)
    mesh.polygons.foreach_set("loop_total", layout.totals)
    mesh.polygons.foreach_set("use_smooth", np.ones(len(layout.totals), np.bool_))
    mesh.update(calc_edges=True)
    uv = mesh.uv_layers.new(name="UVMap")
    uv.data.foreach_set("uv", layout.uv.ravel())
    if mesh.validate(verbose=False):
        raise PluginError("the scene's mesh came out invalid")
