// SPDX-License-Identifier: MIT
// The public header is valid C++; its static assertions hold in C++ as well.
#include <cloth/ClothPlugin.h>

#include <type_traits>

static_assert(std::is_standard_layout_v<ClothParticle> && std::is_trivially_copyable_v<ClothParticle>);
static_assert(std::is_standard_layout_v<SurfaceGrid>);

int main()
{
    constexpr PluginExecQX73Fn none = nullptr;
    return (none == nullptr && ClothGridBytes(2) == 432u + (2u * 6168u)) ? 0 : 1;
}
