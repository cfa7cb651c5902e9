// SPDX-License-Identifier: MIT
/* The host records' sizes and field offsets as the public header lays them
 * out, one "Record.Field offset size" line each, for the Python tests to
 * hold the package's NumPy dtypes against: an independent source of the
 * numbers, compiled from the header itself. */
#include <cloth/ClothPlugin.h>

#include <stdint.h>
#include <stdio.h>

#define FIELD(type, field) printf("%s.%s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type *)0)->field))
#define RECORD(type) printf("%s %zu\n", #type, sizeof(type))

int main(void)
{
    RECORD(Dbl3D);
    FIELD(Dbl3D, X);
    FIELD(Dbl3D, Y);
    FIELD(Dbl3D, Z);

    RECORD(SpringLink);
    FIELD(SpringLink, Index);
    FIELD(SpringLink, Reserved);
    FIELD(SpringLink, RestLength);

    RECORD(ClothParticle);
    FIELD(ClothParticle, Pos);
    FIELD(ClothParticle, NewPos);
    FIELD(ClothParticle, Vel);
    FIELD(ClothParticle, NewVel);
    FIELD(ClothParticle, Pinned);
    FIELD(ClothParticle, Reserved);
    FIELD(ClothParticle, LinkCount);
    FIELD(ClothParticle, Links);

    RECORD(ClothSettings);
    FIELD(ClothSettings, K0);
    FIELD(ClothSettings, K1);
    FIELD(ClothSettings, C);
    FIELD(ClothSettings, T0);
    FIELD(ClothSettings, Method);

    /* The grid's header is the record without its points; a block of points
     * is one column of CLOTH_GRID_SLOTS_PER_BLOCK slots. */
    RECORD(SurfaceGrid);
    FIELD(SurfaceGrid, Kind);
    FIELD(SurfaceGrid, Reserved);
    FIELD(SurfaceGrid, CountI);
    FIELD(SurfaceGrid, CountJ);
    FIELD(SurfaceGrid, HostData);
    printf("SurfaceGrid.Points %zu %zu\n", offsetof(SurfaceGrid, Points), sizeof(Dbl3D[CLOTH_GRID_SLOTS_PER_BLOCK]));
    printf("ClothGridBytes(3) %zu\n", ClothGridBytes(3));

    /* The host array: the signed 64-bit count right before element 0. */
    printf("HostArray.Count 0 %zu\n", sizeof(int64_t));
    printf("HostArray.Particles %zu %zu\n", sizeof(int64_t), sizeof(ClothParticle));
    return 0;
}
