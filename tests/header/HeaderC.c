// SPDX-License-Identifier: MIT
/* The public headers are valid C11; their static assertions hold in C as
 * well, and the version header's numbers and text say the project's version. */
#include <cloth/ClothPlugin.h>
#include <cloth/ClothVersion.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    SurfaceGrid *grid = 0;
    ClothParticle particle = {0};
    (void)grid;
    char numbers[64];
    snprintf(numbers, sizeof numbers, "%d.%d.%d", CLOTH_VERSION_MAJOR, CLOTH_VERSION_MINOR, CLOTH_VERSION_PATCH);
    if (strcmp(numbers, CLOTH_VERSION_TEXT) != 0 || strcmp(CLOTH_VERSION_TEXT, CLOTH_EXPECTED_VERSION) != 0) {
        printf("version macros %s and text %s, expected %s\n", numbers, CLOTH_VERSION_TEXT, CLOTH_EXPECTED_VERSION);
        return 1;
    }
    return (int)particle.Pinned + (ClothGridBytes(1) == 432u + 6168u ? 0 : 1);
}
