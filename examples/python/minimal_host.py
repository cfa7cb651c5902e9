# SPDX-License-Identifier: MIT
"""The minimal host (examples/minimal-host/minimal_host.c) in Python, on the
package cloth: the same small sheet, 8 x 6 particles 0.1 apart, held at the
two corners of j = 0, with the same springs in the same order, stepped 400
times with the settings of examples/minimal-host/cloth.ini. It prints the
same state hash as the C host, on the module packaged with cloth.

    python3 minimal_host.py [SETTINGS]
"""

import pathlib
import sys

import numpy as np

import cloth

NI, NJ, STEPS = 8, 6, 400


def minimal_sheet():
    """The C host's sheet: each spring added at both ends, in its order."""
    links = [[] for _ in range(NI * NJ)]

    def spring(a, b):
        links[a].append(b)
        links[b].append(a)

    positions = []
    for j in range(NJ):
        for i in range(NI):
            k = i + j * NI
            positions.append((0.1 * i, 0.1 * j, 0.0))
            if i > 0:
                spring(k, k - 1)
            if j > 0:
                spring(k, k - NI)
    counts = [len(partners) for partners in links]
    index = [partner for partners in links for partner in partners]
    return cloth.Cloth.from_links(positions, counts, index, np.full(len(index), 0.1), pinned=[0, NI - 1])


def main():
    here = pathlib.Path(__file__).resolve().parent
    settings_file = sys.argv[1] if len(sys.argv) > 1 else here.parent / "minimal-host" / "cloth.ini"
    module = cloth.Module()
    settings = module.load_settings(settings_file)
    sheet = minimal_sheet()
    module.step(sheet, settings, steps=STEPS)
    grid = cloth.Grid("sheet", NI, NJ)
    module.write_grid(grid, sheet)
    corner = grid.points[NI - 1, NJ - 1]
    print(f"module {module.identity}, version {module.version}")
    print(f"settings K0 {settings.k0:g} K1 {settings.k1:g} C {settings.c:g} T0 {settings.t0} method {settings.method}")
    print(f"free corner after {STEPS} steps: {corner[0]:.6f} {corner[1]:.6f} {corner[2]:.6f}")
    print(f"state hash {sheet.state_hash()}")


if __name__ == "__main__":
    main()
