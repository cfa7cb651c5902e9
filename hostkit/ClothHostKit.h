// SPDX-License-Identifier: MIT
/*
 * ClothHostKit.h - what the project's hosts share, as a C interface.
 *
 * The kit library (ClothHostKit.so on Linux, ClothHostKit.dll on Windows)
 * holds the host-side logic that more than one host needs, written once in
 * hostkit/: cloth-host's scenes, the state hash that hosts print, the watch
 * that notices a cloth blowing up with the setting most likely behind it,
 * the report of what the module took from a settings file, and the check
 * that a file is a whole ELF or PE image. cloth-host links the same code;
 * the Python package loads this library with ctypes beside Cloth.kzm.
 *
 * The kit is not the module: it never steps a cloth and never loads
 * Cloth.kzm. It exports only the functions below, each of which catches
 * everything (no exception leaves it) and reports failure by its result.
 *
 * Texts are UTF-8 and NUL-terminated. A function that gives a text writes
 * it into the caller's buffer of `capacity` bytes, cut to fit and always
 * NUL-terminated when capacity > 0, and returns the text's whole length in
 * bytes without the NUL: ask with capacity 0, then give length + 1 bytes.
 * Records are those of ClothPlugin.h. Counts are signed 64-bit.
 * It compiles as C11 and as C++.
 */
#ifndef CLOTH_HOST_KIT_H
#define CLOTH_HOST_KIT_H

/* NOLINTBEGIN(modernize-use-using,modernize-deprecated-headers,modernize-redundant-void-arg) */

#include <cloth/ClothPlugin.h>

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(CLOTH_BUILDING_HOST_KIT)
#define CLOTHKIT_API __declspec(dllexport)
#else
#define CLOTHKIT_API __declspec(dllimport)
#endif
#elif defined(CLOTH_BUILDING_HOST_KIT) && defined(__GNUC__)
#define CLOTHKIT_API __attribute__((visibility("default")))
#else
#define CLOTHKIT_API
#endif

#ifdef __cplusplus
#define CLOTHKIT_NOEXCEPT noexcept
extern "C" {
#else
#define CLOTHKIT_NOEXCEPT
#endif

/* Raised whenever a function below changes in a way that breaks callers. */
#define CLOTHKIT_INTERFACE 1

/* CLOTHKIT_INTERFACE of the library that is loaded. */
CLOTHKIT_API int32_t ClothKitInterface(void) CLOTHKIT_NOEXCEPT;
/* The project's version that the library was built from, "major.minor.patch". */
CLOTHKIT_API const char *ClothKitVersion(void) CLOTHKIT_NOEXCEPT;

/* ---- Scenes ---------------------------------------------------------------
 * cloth-host's four scenes, one per grid kind: particles in the order the
 * module's grid write-back expects for that kind, a few pinned, and springs
 * (structural, shear, bend) stored at both of their ends, each particle's
 * by ascending neighbour index, rest lengths from the starting shape. */

typedef struct ClothKitSceneInfo {
    const char *Name;        /* "sheet", "cylinder", "sphere", "torus"; the kit's own text */
    const char *Description; /* one sentence */
    int32_t Kind;            /* its GridKind */
    int32_t DefaultI;        /* the default grid points along i, seam column included */
    int32_t DefaultJ;        /* along j, repeated rows included */
    int32_t MinI;            /* the smallest grid that makes a cloth of it */
    int32_t MinJ;
} ClothKitSceneInfo;

/* How many scenes there are (4). */
CLOTHKIT_API int32_t ClothKitSceneCount(void) CLOTHKIT_NOEXCEPT;
/* Scene number index (0 to count - 1) into *info: 1, or 0 for another index. */
CLOTHKIT_API int32_t ClothKitSceneAt(int32_t index, ClothKitSceneInfo *info) CLOTHKIT_NOEXCEPT;
/* The largest CountI a scene takes (each i block of a grid costs 6 KB). */
CLOTHKIT_API int32_t ClothKitMaxCountI(void) CLOTHKIT_NOEXCEPT;
/* Why the scene of that name cannot have that grid size, as cloth-host
 * says it ("unknown scene ...", "size 1x1: the sheet needs at least ..."),
 * or an empty text (length 0) when it can. */
CLOTHKIT_API size_t ClothKitSceneProblem(const char *name, int32_t countI, int32_t countJ, char *buffer,
                                         size_t capacity) CLOTHKIT_NOEXCEPT;

/* A scene built at a grid size, until ClothKitSceneFree. */
typedef struct ClothKitScene ClothKitScene;
/* Null when ClothKitSceneProblem has an objection, or memory ran out. */
CLOTHKIT_API ClothKitScene *ClothKitSceneBuild(const char *name, int32_t countI, int32_t countJ) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API void ClothKitSceneFree(ClothKitScene *scene) CLOTHKIT_NOEXCEPT;
/* Its particles, pinned particles and links (all particles' together). */
CLOTHKIT_API int64_t ClothKitSceneParticles(const ClothKitScene *scene) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API int64_t ClothKitScenePinned(const ClothKitScene *scene) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API int64_t ClothKitSceneLinks(const ClothKitScene *scene) CLOTHKIT_NOEXCEPT;
/* Fills the caller's buffers, whose element counts are given: start[particles]
 * the starting positions; pinned[pinnedCount] the pinned particles' indices,
 * ascending; linkCounts[particles] each particle's number of links; and, for
 * particle after particle, its links' neighbours linkIndex[links] and rest
 * lengths restLength[links]. 1, or 0 (and nothing written) when a count
 * differs from the scene's. */
CLOTHKIT_API int32_t ClothKitSceneFill(const ClothKitScene *scene, Dbl3D *start, int64_t particles, int32_t *pinned,
                                       int64_t pinnedCount, int32_t *linkCounts, int32_t *linkIndex, double *restLength,
                                       int64_t links) CLOTHKIT_NOEXCEPT;

/* Particles a grid of that kind and counts shows (the write-back's table);
 * -1 for a Kind that is not a grid kind or counts below 1. */
CLOTHKIT_API int64_t ClothKitRequiredParticles(int32_t kind, int32_t countI, int32_t countJ) CLOTHKIT_NOEXCEPT;

/* ---- The state hash --------------------------------------------------------
 * FNV-1a 64 over, for each particle in index order, the 48 bytes of Pos then
 * Vel (six little-endian doubles): what cloth-host prints as "state hash
 * after N steps". */

/* Particle p's position is the three doubles at (const char *)pos + p *
 * posStride, its velocity those at (const char *)vel + p * velStride: the
 * records themselves (both strides 112), or arrays of their own (24). */
CLOTHKIT_API uint64_t ClothKitStateHash(const Dbl3D *pos, int64_t posStride, const Dbl3D *vel, int64_t velStride,
                                        int64_t count) CLOTHKIT_NOEXCEPT;
/* The same over count particle records. */
CLOTHKIT_API uint64_t ClothKitParticlesHash(const ClothParticle *particles, int64_t count) CLOTHKIT_NOEXCEPT;

/* ---- Divergence ------------------------------------------------------------
 * A watch notices the first step after which a particle's position or
 * velocity is not finite or has left a generous bound of the cloth's size,
 * with the message that cloth-host prints. */

typedef struct ClothKitWatch ClothKitWatch;
/* A watch whose bound follows the cloth's starting positions start[count]; null
 * when memory ran out. */
CLOTHKIT_API ClothKitWatch *ClothKitWatchCreate(const Dbl3D *start, int64_t count) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API void ClothKitWatchFree(ClothKitWatch *watch) CLOTHKIT_NOEXCEPT;
/* Checks the particles after step number `step`: 1 the first time they have
 * left the bound (ClothKitWatchMessage then says how), 0 otherwise, and 0
 * on every check after that first time. */
CLOTHKIT_API int32_t ClothKitWatchCheck(ClothKitWatch *watch, int64_t step, const ClothParticle *particles,
                                        int64_t count) CLOTHKIT_NOEXCEPT;
/* The step at which the cloth diverged, or -1 while it has not. */
CLOTHKIT_API int64_t ClothKitWatchStep(const ClothKitWatch *watch) CLOTHKIT_NOEXCEPT;
/* "the cloth diverged at step N: particle P ...", or empty while it has not. */
CLOTHKIT_API size_t ClothKitWatchMessage(const ClothKitWatch *watch, char *buffer, size_t capacity) CLOTHKIT_NOEXCEPT;
/* The setting most likely behind a cloth that diverged under these settings. */
CLOTHKIT_API size_t ClothKitLikelyCause(const ClothSettings *settings, char *buffer, size_t capacity) CLOTHKIT_NOEXCEPT;

/* ---- The settings report ---------------------------------------------------
 * What the module took from a settings file: each of the five keys' text in
 * the file's [Setup] section beside the value the module gave, and the
 * warnings cloth-host prints (a value the module did not take, with a guess
 * at why; an empty value; a key given twice, of which the module reads the
 * first; a key of ours in another section; an unknown Cloth key; a line
 * that is not KEY=VALUE; no [Setup]). */

typedef struct ClothKitSettingsReport ClothKitSettingsReport;
/* path: the settings file (UTF-8), read when found is nonzero; loaded: the
 * record the module filled from it. Null when memory ran out. */
CLOTHKIT_API ClothKitSettingsReport *ClothKitReportSettings(const char *path, int32_t found,
                                                            const ClothSettings *loaded) CLOTHKIT_NOEXCEPT;
/* The same, with the module's own answers where the record cannot tell
 * what the file meant: whether a value equal to the default is the file's
 * or the module's fallback, and which decimal separator the module reads
 * (so that a warning can name it). load is the module's PluginExecQX71; the
 * kit calls it on small settings files of its own, each created anew in the
 * system's temporary folder and removed after the call. With a null load,
 * or where no such file can be written, the report guesses from the text
 * alone, as ClothKitReportSettings does. */
CLOTHKIT_API ClothKitSettingsReport *ClothKitReportModuleSettings(const char *path, int32_t found,
                                                                  const ClothSettings *loaded,
                                                                  PluginExecQX71Fn load) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API void ClothKitSettingsReportFree(ClothKitSettingsReport *report) CLOTHKIT_NOEXCEPT;
/* The keys, in the order the module reads them: ClothC, ClothK0, ClothK1,
 * ClothT0, ClothMethod (5). */
CLOTHKIT_API int32_t ClothKitReportKeyCount(const ClothKitSettingsReport *report) CLOTHKIT_NOEXCEPT;
/* Key number key's name ("ClothK0"). */
CLOTHKIT_API size_t ClothKitReportKeyName(const ClothKitSettingsReport *report, int32_t key, char *buffer,
                                          size_t capacity) CLOTHKIT_NOEXCEPT;
/* 1 when the key is in the file's [Setup] section, else 0. */
CLOTHKIT_API int32_t ClothKitReportKeyInFile(const ClothKitSettingsReport *report, int32_t key) CLOTHKIT_NOEXCEPT;
/* The key's value text in the file (empty when it is not there). */
CLOTHKIT_API size_t ClothKitReportKeyText(const ClothKitSettingsReport *report, int32_t key, char *buffer,
                                          size_t capacity) CLOTHKIT_NOEXCEPT;
/* The value the module gave, as cloth-host shows it ("0.05", "2"). */
CLOTHKIT_API size_t ClothKitReportKeyUsed(const ClothKitSettingsReport *report, int32_t key, char *buffer,
                                          size_t capacity) CLOTHKIT_NOEXCEPT;
/* 1 when the module's default is in use because the file did not give a
 * value (a value that reads as the default is the file's own), else 0. */
CLOTHKIT_API int32_t ClothKitReportKeyIsDefault(const ClothKitSettingsReport *report, int32_t key) CLOTHKIT_NOEXCEPT;
CLOTHKIT_API int32_t ClothKitReportWarningCount(const ClothKitSettingsReport *report) CLOTHKIT_NOEXCEPT;
/* Warning number index, without cloth-host's "warning: " before it. */
CLOTHKIT_API size_t ClothKitReportWarning(const ClothKitSettingsReport *report, int32_t index, char *buffer,
                                          size_t capacity) CLOTHKIT_NOEXCEPT;

/* ---- Module files ----------------------------------------------------------
 * What is wrong with the file at path (UTF-8) as an ELF or PE image: cut
 * short, a header, table or segment past its end. Empty when it is whole, or
 * is neither ELF nor PE, or cannot be read: the platform's loader judges
 * those. Check a module with it before loading it. */
CLOTHKIT_API size_t ClothKitImageProblem(const char *path, char *buffer, size_t capacity) CLOTHKIT_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* NOLINTEND(modernize-use-using,modernize-deprecated-headers,modernize-redundant-void-arg) */

#endif /* CLOTH_HOST_KIT_H */
