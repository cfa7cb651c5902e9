/* The public header is valid C11; its static assertions hold in C as well. */
#include <cloth/ClothPlugin.h>

int main(void)
{
    SurfaceGrid *grid = 0;
    ClothParticle particle = {0};
    (void)grid;
    return (int)particle.Pinned + (ClothGridBytes(1) == 432u + 6168u ? 0 : 1);
}
