// SPDX-License-Identifier: MIT
/*
 * ClothPlugin.h - the host interface of the Cloth plug-in module (Cloth.kzm).
 *
 * A host loads Cloth.kzm at run time, looks up the four functions below by
 * name and calls them on records that it owns. This header is the whole
 * contract: every record is shared by byte layout, so every size and offset
 * is pinned by a static assertion. It compiles as C11 and as C++.
 *
 * All multi-byte values are little-endian; texts are NUL-terminated UTF-16.
 * Z is the vertical axis; gravity pulls towards -Z.
 */
#ifndef CLOTH_PLUGIN_H
#define CLOTH_PLUGIN_H

/* This header is C as well as C++, so it keeps C spellings throughout. */
/* NOLINTBEGIN(modernize-use-using,modernize-deprecated-headers,modernize-redundant-void-arg) */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CLOTH_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#include <uchar.h>
#define CLOTH_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The identity text that PluginNameQX7 answers, as UTF-8 for comparisons. */
#define CLOTH_PLUGIN_IDENTITY "Cloth,51"

/*
 * Model time, in seconds, by which each PluginExecQX72 call advances the
 * cloth. The step length is fixed; a host uses it to tell the model time.
 */
#define CLOTH_TIME_STEP 0.005

/* Number of Dbl3D slots in each i block of SurfaceGrid.Points. */
#define CLOTH_GRID_SLOTS_PER_BLOCK 257
/* Largest CountJ a grid may have. */
#define CLOTH_GRID_MAX_COUNT_J 257

/* Three doubles; a position, velocity or acceleration in model units. */
typedef struct Dbl3D {
    double X; /**< first horizontal axis */
    double Y; /**< second horizontal axis */
    double Z; /**< vertical axis, up is positive */
} Dbl3D;

/* One spring of a particle's link list. It acts on the owning particle only. */
typedef struct SpringLink {
    int32_t Index;       /**< neighbour's index in the same particle array, 0 to count - 1 */
    uint8_t Reserved[4]; /**< never read or written by the module */
    double RestLength;   /**< distance at which the spring exerts no force */
} SpringLink;

/*
 * One element of the host's particle array. The array is contiguous, and the
 * signed 64-bit element count is stored in the 8 bytes right before element
 * 0 (the module uses its low 32 bits as a signed count).
 */
typedef struct ClothParticle {
    Dbl3D Pos;           /**< position at the start of the step; host and module */
    Dbl3D NewPos;        /**< module's scratch for the end-of-step position; (0,0,0) between steps */
    Dbl3D Vel;           /**< velocity at the start of the step; host and module */
    Dbl3D NewVel;        /**< module's scratch for the end-of-step velocity; (0,0,0) between steps */
    uint8_t Pinned;      /**< 0: free; any other value: held in place */
    uint8_t Reserved[3]; /**< never read or written by the module */
    int32_t LinkCount;   /**< number of SpringLink records at Links; 0 or less: none */
    SpringLink *Links;   /**< first of LinkCount links; may be null when LinkCount <= 0 */
} ClothParticle;

/* Values of ClothSettings.Method; every value other than 1 and 2 selects Euler. */
typedef enum IntegrationMethod {
    IntegrationSemiImplicitEuler = 0,
    IntegrationHeun = 1,
    IntegrationRungeKutta4 = 2
} IntegrationMethod;

/* Simulation settings, filled by PluginExecQX71 or by the host itself. */
typedef struct ClothSettings {
    double K0;      /**< stiffness of a spring longer than its rest length; default 5.0 */
    double K1;      /**< stiffness of a spring not longer than its rest length; default 5.0 */
    double C;       /**< damping rate, C * velocity is subtracted from the acceleration; default 1.0 */
    int32_t T0;     /**< loaded for the host, never read by the module; default 500 */
    int32_t Method; /**< an IntegrationMethod value; default 0 */
} ClothSettings;

/* Values of SurfaceGrid.Kind; 4 to 255 leave the grid unchanged. */
typedef enum GridKind {
    GridSphere = 0,  /**< seam column repeats column 0; first and last rows are poles */
    GridTorus = 1,   /**< seam column repeats column 0; last row repeats row 0 */
    GridSheet = 2,   /**< open: one particle per point */
    GridCylinder = 3 /**< seam column repeats column 0; rows stay open */
} GridKind;

#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#pragma clang diagnostic ignored "-Wflexible-array-extensions"
#endif

/*
 * The host's surface grid. Point (i, j) is Points[i][j], the Dbl3D at byte
 * 432 + 6168*i + 24*j; the host decides how many i blocks follow the header
 * and must keep CountI within them. Use ClothGridBytes() to size a record.
 */
typedef struct SurfaceGrid {
    uint8_t Kind;          /**< a GridKind value */
    uint8_t Reserved[3];   /**< never read or written by the module */
    int32_t CountI;        /**< points along i (the ring direction of seamed kinds) */
    int32_t CountJ;        /**< points along j; at most CLOTH_GRID_MAX_COUNT_J */
    uint8_t HostData[420]; /**< the host's own; never read or written by the module */
    /* __extension__ keeps a pedantic C++ build quiet about the flexible array member. */
    /* clang-format off */
#if defined(__GNUC__)
    __extension__
#endif
    Dbl3D Points[][CLOTH_GRID_SLOTS_PER_BLOCK]; /**< CountI blocks of 257 slots */
    /* clang-format on */
} SurfaceGrid;

#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

/* Bytes a SurfaceGrid record with the given number of i blocks occupies. */
static inline size_t ClothGridBytes(size_t blocks)
{
    return sizeof(SurfaceGrid) + blocks * sizeof(Dbl3D) * CLOTH_GRID_SLOTS_PER_BLOCK;
}

/* ---- The four exported functions ----------------------------------------- */

/* Address of the module's identity text "Cloth,51"; the same on every call. */
typedef const char16_t *(*PluginNameQX7Fn)(void);

/*
 * Fill *settings with the defaults, then with the valid values of section
 * [Setup] of the settings file whose path *pathVariable holds (null: no file).
 * Arguments 2 and 3 are not used.
 */
typedef void (*PluginExecQX71Fn)(const char16_t *const *pathVariable, void *unused2, void *unused3,
                                 ClothSettings *settings);

/*
 * Advance every particle of the array that *particles holds by one time step.
 * Argument 1 is not used.
 */
typedef void (*PluginExecQX72Fn)(void *unused1, ClothParticle *const *particles, const ClothSettings *settings);

/* Copy the particles' Pos into the grid points according to grid->Kind. */
typedef void (*PluginExecQX73Fn)(SurfaceGrid *grid, ClothParticle *const *particles);

/* Prototypes, for the module itself and for hosts that link it directly. */
#if defined(CLOTH_BUILDING_MODULE) && defined(__GNUC__) && !defined(_WIN32)
#define CLOTH_API __attribute__((visibility("default")))
#else
#define CLOTH_API
#endif
/* No exception leaves any of the four; C++ hosts may rely on it. */
#ifdef __cplusplus
#define CLOTH_NOEXCEPT noexcept
#else
#define CLOTH_NOEXCEPT
#endif
CLOTH_API const char16_t *PluginNameQX7(void) CLOTH_NOEXCEPT;
CLOTH_API void PluginExecQX71(const char16_t *const *pathVariable, void *unused2, void *unused3,
                              ClothSettings *settings) CLOTH_NOEXCEPT;
CLOTH_API void PluginExecQX72(void *unused1, ClothParticle *const *particles,
                              const ClothSettings *settings) CLOTH_NOEXCEPT;
CLOTH_API void PluginExecQX73(SurfaceGrid *grid, ClothParticle *const *particles) CLOTH_NOEXCEPT;

#define CLOTH_EXPORT_NAME_IDENTITY "PluginNameQX7"
#define CLOTH_EXPORT_NAME_SETTINGS "PluginExecQX71"
#define CLOTH_EXPORT_NAME_STEP "PluginExecQX72"
#define CLOTH_EXPORT_NAME_GRID "PluginExecQX73"

/* ---- Layout tripwires: a failure here means the host ABI changed. -------- */

#define CLOTH_LAYOUT(cond, what) \
    CLOTH_STATIC_ASSERT(cond, what " changed; hosts built against the documented layout would break")

#if defined(__wasm32__)
/* The WebAssembly module (Cloth.wasm) addresses its memory with 32 bits: Links
   is a 32-bit address at byte 104, and bytes 108 to 111 are padding. */
CLOTH_LAYOUT(sizeof(void *) == 4, "address width");
CLOTH_LAYOUT(sizeof(((ClothParticle *)0)->Links) == 4, "ClothParticle.Links width");
#else
CLOTH_LAYOUT(sizeof(void *) == 8, "address width");
#endif
CLOTH_LAYOUT(sizeof(char16_t) == 2, "text unit width");

CLOTH_LAYOUT(sizeof(Dbl3D) == 24, "Dbl3D size");
CLOTH_LAYOUT(offsetof(Dbl3D, X) == 0, "Dbl3D.X offset");
CLOTH_LAYOUT(offsetof(Dbl3D, Y) == 8, "Dbl3D.Y offset");
CLOTH_LAYOUT(offsetof(Dbl3D, Z) == 16, "Dbl3D.Z offset");

CLOTH_LAYOUT(sizeof(SpringLink) == 16, "SpringLink size");
CLOTH_LAYOUT(offsetof(SpringLink, Index) == 0, "SpringLink.Index offset");
CLOTH_LAYOUT(offsetof(SpringLink, Reserved) == 4, "SpringLink.Reserved offset");
CLOTH_LAYOUT(offsetof(SpringLink, RestLength) == 8, "SpringLink.RestLength offset");

CLOTH_LAYOUT(sizeof(ClothParticle) == 112, "ClothParticle size");
CLOTH_LAYOUT(offsetof(ClothParticle, Pos) == 0, "ClothParticle.Pos offset");
CLOTH_LAYOUT(offsetof(ClothParticle, NewPos) == 24, "ClothParticle.NewPos offset");
CLOTH_LAYOUT(offsetof(ClothParticle, Vel) == 48, "ClothParticle.Vel offset");
CLOTH_LAYOUT(offsetof(ClothParticle, NewVel) == 72, "ClothParticle.NewVel offset");
CLOTH_LAYOUT(offsetof(ClothParticle, Pinned) == 96, "ClothParticle.Pinned offset");
CLOTH_LAYOUT(offsetof(ClothParticle, Reserved) == 97, "ClothParticle.Reserved offset");
CLOTH_LAYOUT(offsetof(ClothParticle, LinkCount) == 100, "ClothParticle.LinkCount offset");
CLOTH_LAYOUT(offsetof(ClothParticle, Links) == 104, "ClothParticle.Links offset");

CLOTH_LAYOUT(sizeof(ClothSettings) == 32, "ClothSettings size");
CLOTH_LAYOUT(offsetof(ClothSettings, K0) == 0, "ClothSettings.K0 offset");
CLOTH_LAYOUT(offsetof(ClothSettings, K1) == 8, "ClothSettings.K1 offset");
CLOTH_LAYOUT(offsetof(ClothSettings, C) == 16, "ClothSettings.C offset");
CLOTH_LAYOUT(offsetof(ClothSettings, T0) == 24, "ClothSettings.T0 offset");
CLOTH_LAYOUT(offsetof(ClothSettings, Method) == 28, "ClothSettings.Method offset");
CLOTH_LAYOUT(sizeof(IntegrationMethod) == 4, "IntegrationMethod size");

CLOTH_LAYOUT(offsetof(SurfaceGrid, Kind) == 0, "SurfaceGrid.Kind offset");
CLOTH_LAYOUT(offsetof(SurfaceGrid, Reserved) == 1, "SurfaceGrid.Reserved offset");
CLOTH_LAYOUT(offsetof(SurfaceGrid, CountI) == 4, "SurfaceGrid.CountI offset");
CLOTH_LAYOUT(offsetof(SurfaceGrid, CountJ) == 8, "SurfaceGrid.CountJ offset");
CLOTH_LAYOUT(offsetof(SurfaceGrid, HostData) == 12, "SurfaceGrid.HostData offset");
CLOTH_LAYOUT(offsetof(SurfaceGrid, Points) == 432, "SurfaceGrid.Points offset");
CLOTH_LAYOUT(sizeof(SurfaceGrid) == 432, "SurfaceGrid header size");
CLOTH_LAYOUT(sizeof(Dbl3D[CLOTH_GRID_SLOTS_PER_BLOCK]) == 6168, "SurfaceGrid block size");

#undef CLOTH_LAYOUT

#ifdef __cplusplus
} /* extern "C" */
#endif

/* NOLINTEND(modernize-use-using,modernize-deprecated-headers,modernize-redundant-void-arg) */

#endif /* CLOTH_PLUGIN_H */
