# SPDX-License-Identifier: MIT
"""Cloth.from_mesh: the sheet scene's springs from its grid, and the bend
springs' rule on triangles and irregular vertices."""

import numpy as np
import pytest

import cloth


def grid_faces(count_i, count_j):
    """The quads of a count_i x count_j grid whose vertex (i, j) is i + j * count_i."""
    return [
        (i + j * count_i, i + 1 + j * count_i, i + 1 + (j + 1) * count_i, i + (j + 1) * count_i)
        for j in range(count_j - 1)
        for i in range(count_i - 1)
    ]


def spring_sets(piece):
    """Per particle, the set of (partner, rest length's bits)."""
    sets = []
    for p in range(piece.count):
        index, rest = piece.springs(p)
        sets.append(set(zip(index.tolist(), rest.view(np.uint64).tolist())))
    return sets


def partners(piece, p):
    return set(piece.springs(p)[0].tolist())


@pytest.mark.parametrize("size", [(2, 2), (3, 2), (2, 5), (7, 5), (12, 9)], ids=lambda s: f"{s[0]}x{s[1]}")
def test_a_regular_grid_gives_the_sheet_scenes_springs(module, size):
    sheet = cloth.Cloth.scene("sheet", *size)
    mesh = cloth.Cloth.from_mesh(sheet.start, np.array(grid_faces(*size)), pinned=np.flatnonzero(sheet.pinned))
    assert spring_sets(mesh) == spring_sets(sheet)
    # Both list each particle's links by ascending partner, so they step to the same bits.
    settings = cloth.Settings(method="rk4")
    module.step(sheet, settings, steps=25)
    module.step(mesh, settings, steps=25)
    assert mesh.state_hash() == sheet.state_hash()


def test_a_triangle_grid_bends_along_three_lines():
    count_i = count_j = 5
    at = lambda i, j: i + j * count_i  # noqa: E731
    faces = []
    for j in range(count_j - 1):
        for i in range(count_i - 1):
            faces += [(at(i, j), at(i + 1, j), at(i + 1, j + 1)), (at(i, j), at(i + 1, j + 1), at(i, j + 1))]
    vertices = [(i, j, 0.0) for j in range(count_j) for i in range(count_i)]
    mesh = cloth.Cloth.from_mesh(vertices, faces)
    centre = at(2, 2)
    # Six edges, no quad diagonals, and across each neighbour the vertex beyond.
    edges = {at(1, 2), at(3, 2), at(2, 1), at(2, 3), at(1, 1), at(3, 3)}
    beyond = {at(0, 2), at(4, 2), at(2, 0), at(2, 4), at(0, 0), at(4, 4)}
    assert partners(mesh, centre) == edges | beyond
    # Along the straight border too: (1, 0) over (2, 0) to (3, 0).
    assert at(3, 0) in partners(mesh, at(1, 0))
    index, rest = mesh.springs(at(0, 0))
    assert rest[list(index).index(at(2, 2))] == np.sqrt(8.0)


def fan(quads):
    """quads quads round vertex 0, ring vertices 1 to 2 * quads."""
    ring = [1 + k for k in range(2 * quads)]
    vertices = [(0.0, 0.0, 0.0)] + [
        (np.cos(np.pi * k / quads) * (1 + k % 2), np.sin(np.pi * k / quads) * (1 + k % 2), 0.0)
        for k in range(2 * quads)
    ]
    faces = [(0, ring[2 * k], ring[2 * k + 1], ring[(2 * k + 2) % (2 * quads)]) for k in range(quads)]
    return cloth.Cloth.from_mesh(vertices, faces)


def test_bend_springs_run_through_regular_vertices_only():
    # Four quads round a vertex: its two lines carry bend springs across it.
    four = fan(4)
    assert partners(four, 1) == {0, 2, 8, 3, 7, 5}
    # Five (or three) quads: no way across the vertex runs straight on.
    assert partners(fan(5), 1) == {0, 2, 10, 3, 9}
    assert partners(fan(3), 1) == {0, 2, 6, 3, 5}


def test_an_inner_corner_bends_like_the_grid_around_it():
    # A 3 x 3 grid of points without its top right quad: the inner corner
    # (1, 1) has three quads, and both grid lines still run straight across it.
    faces = [f for f in grid_faces(3, 3) if f != (4, 5, 8, 7)]
    mesh = cloth.Cloth.from_mesh([(i, j, 0.0) for j in range(3) for i in range(3)], faces)
    assert 5 in partners(mesh, 3) and 7 in partners(mesh, 1)
    assert 8 not in partners(mesh, 4) and partners(mesh, 8) == set()  # the missing quad's corner


def test_faces_in_any_form_and_pins():
    vertices = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0)]
    lists = cloth.Cloth.from_mesh(vertices, [[0, 1, 2, 3], (1, 4, 2)], pinned=[0, 3])
    mask = cloth.Cloth.from_mesh(vertices, iter([np.array([0, 1, 2, 3]), [1, 4, 2]]), pinned=np.array([1, 0, 0, 1, 0]) == 1)
    assert spring_sets(lists) == spring_sets(mask)
    assert lists.pinned.tolist() == [1, 0, 0, 1, 0]
    # A quad's corner and a triangle's meet at vertex 1 in 150 degrees, not
    # half a turn: no bend spring from 0 across 1 to 4.
    assert partners(lists, 0) == {1, 2, 3}
