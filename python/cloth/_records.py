# SPDX-License-Identifier: MIT
"""The host records of include/cloth/ClothPlugin.h as NumPy dtypes.

Every dtype gives each field its offset and the record its size explicitly,
so that an array of it holds the very bytes the module reads and writes.
All values are little-endian.
"""

import numpy as np

# Points along j of a grid column: 257 slots, whatever CountJ is.
GRID_SLOTS_PER_BLOCK = 257
# The largest CountJ a grid may have.
GRID_MAX_COUNT_J = 257

#: Dbl3D: X, Y, Z as three doubles (24 bytes).
DBL3D = np.dtype(("<f8", (3,)))

#: SpringLink (16 bytes): the neighbour's index and the spring's rest length.
LINK = np.dtype(
    {
        "names": ["Index", "Reserved", "RestLength"],
        "formats": ["<i4", ("u1", (4,)), "<f8"],
        "offsets": [0, 4, 8],
        "itemsize": 16,
    }
)

#: ClothParticle (112 bytes). Links is the address of the particle's first
#: SpringLink, kept as an unsigned 64-bit integer.
PARTICLE = np.dtype(
    {
        "names": ["Pos", "NewPos", "Vel", "NewVel", "Pinned", "Reserved", "LinkCount", "Links"],
        "formats": [DBL3D, DBL3D, DBL3D, DBL3D, "u1", ("u1", (3,)), "<i4", "<u8"],
        "offsets": [0, 24, 48, 72, 96, 97, 100, 104],
        "itemsize": 112,
    }
)

#: ClothSettings (32 bytes).
SETTINGS = np.dtype(
    {
        "names": ["K0", "K1", "C", "T0", "Method"],
        "formats": ["<f8", "<f8", "<f8", "<i4", "<i4"],
        "offsets": [0, 8, 16, 24, 28],
        "itemsize": 32,
    }
)

#: The 432-byte header of a SurfaceGrid; its Points follow it.
GRID_HEADER = np.dtype(
    {
        "names": ["Kind", "Reserved", "CountI", "CountJ", "HostData"],
        "formats": ["u1", ("u1", (3,)), "<i4", "<i4", ("u1", (420,))],
        "offsets": [0, 1, 4, 8, 12],
        "itemsize": 432,
    }
)

#: One i block of a SurfaceGrid's Points: 257 Dbl3D slots (6168 bytes).
GRID_COLUMN = np.dtype(("<f8", (GRID_SLOTS_PER_BLOCK, 3)))


def grid_dtype(blocks):
    """A whole SurfaceGrid record with `blocks` i blocks of points."""
    return np.dtype(
        {
            "names": ["Header", "Points"],
            "formats": [GRID_HEADER, (GRID_COLUMN, (blocks,))],
            "offsets": [0, GRID_HEADER.itemsize],
            "itemsize": GRID_HEADER.itemsize + blocks * GRID_COLUMN.itemsize,
        }
    )


def host_array_dtype(count):
    """The particle array as a host hands it over: the signed 64-bit element
    count in the 8 bytes right before element 0, then the elements."""
    return np.dtype(
        {
            "names": ["Count", "Particles"],
            "formats": ["<i8", (PARTICLE, (count,))],
            "offsets": [0, 8],
            "itemsize": 8 + count * PARTICLE.itemsize,
        }
    )
