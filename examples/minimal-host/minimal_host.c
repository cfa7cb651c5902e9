// SPDX-License-Identifier: MIT
/* A minimal Cloth host in C11: loads Cloth.kzm at run time, checks its
 * identity, fills the settings from a file, steps a small sheet held at two
 * corners, writes the positions into a grid and prints a hash of the state.
 * Usage: minimal-host [MODULE [SETTINGS]] */
#include <cloth/ClothPlugin.h>
#include <cloth/ClothVersion.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

enum { NI = 8, NJ = 6, STEPS = 400 };

/* The array hand-over: the element count as a signed 64-bit integer in the
 * 8 bytes right before element 0. */
static struct {
    int64_t Count;
    ClothParticle Items[NI * NJ];
} Sheet;
static SpringLink Links[NI * NJ][4];

/* UTF-8 to NUL-terminated UTF-16, as the module and LoadLibraryW take paths. */
static void ToUtf16(const char *text, char16_t *out, size_t size)
{
    const unsigned char *s = (const unsigned char *)text;
    size_t n = 0;
    while (*s != 0 && n + 3 < size) {
        uint32_t c = *s++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && (*s & 0xC0) == 0x80; --more) {
            c = (c << 6) | (*s++ & 0x3F);
        }
        if (c >= 0x10000) {
            out[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        out[n++] = (char16_t)c;
    }
    out[n] = 0;
}

/* Entry points come back as one function pointer type, cast to their own. */
typedef void (*AnyFunction)(void);
static AnyFunction Symbol(void *module, const char *name)
{
    AnyFunction function = NULL;
#ifdef _WIN32
    function = (AnyFunction)GetProcAddress((HMODULE)module, name);
#else
    union { /* POSIX: an address from dlsym is callable */
        void *Address;
        AnyFunction Function;
    } symbol = {.Address = dlsym(module, name)};
    function = symbol.Function;
#endif
    if (function == NULL) {
        (void)fprintf(stderr, "the module lacks %s\n", name);
        exit(1);
    }
    return function;
}

/* A spring acts only on the particle whose list holds it: one link each way. */
static void Spring(int a, int b)
{
    const int ends[2][2] = {{a, b}, {b, a}};
    for (int e = 0; e < 2; ++e) {
        ClothParticle *p = &Sheet.Items[ends[e][0]];
        p->Links = Links[ends[e][0]];
        p->Links[p->LinkCount++] = (SpringLink){.Index = ends[e][1], .RestLength = 0.1};
    }
}

int main(int argc, char **argv)
{
    const char *modulePath = argc > 1 ? argv[1] : CLOTH_EXAMPLE_MODULE;
    const char *settingsPath = argc > 2 ? argv[2] : CLOTH_EXAMPLE_SETTINGS;
    static char16_t path[4096];
    ToUtf16(modulePath, path, sizeof path / sizeof path[0]);
#ifdef _WIN32
    void *module = (void *)LoadLibraryW((const wchar_t *)path);
#else
    void *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
#endif
    if (module == NULL) {
        (void)fprintf(stderr, "cannot load %s\n", modulePath);
        return 1;
    }
    PluginNameQX7Fn name = (PluginNameQX7Fn)Symbol(module, CLOTH_EXPORT_NAME_IDENTITY);
    PluginExecQX71Fn loadSettings = (PluginExecQX71Fn)Symbol(module, CLOTH_EXPORT_NAME_SETTINGS);
    PluginExecQX72Fn step = (PluginExecQX72Fn)Symbol(module, CLOTH_EXPORT_NAME_STEP);
    PluginExecQX73Fn writeGrid = (PluginExecQX73Fn)Symbol(module, CLOTH_EXPORT_NAME_GRID);

    /* The identity text is UTF-16; compare it unit by unit, NUL included. */
    const char16_t *identity = name();
    const char *expected = CLOTH_PLUGIN_IDENTITY;
    for (size_t k = 0; k <= strlen(expected); ++k) {
        if (identity[k] != (char16_t)expected[k]) {
            (void)fprintf(stderr, "%s is not the Cloth plug-in\n", modulePath);
            return 1;
        }
    }

    ClothSettings settings;
    ToUtf16(settingsPath, path, sizeof path / sizeof path[0]);
    const char16_t *pathVariable = path;
    loadSettings(&pathVariable, NULL, NULL, &settings);

    /* A level sheet, 0.1 between neighbours, held at the two corners of j = 0. */
    Sheet.Count = (int64_t)NI * NJ;
    for (int j = 0; j < NJ; ++j) {
        for (int i = 0; i < NI; ++i) {
            const int k = i + (j * NI);
            Sheet.Items[k].Pos = (Dbl3D){.X = 0.1 * i, .Y = 0.1 * j, .Z = 0.0};
            Sheet.Items[k].Pinned = j == 0 && (i == 0 || i == NI - 1);
            if (i > 0) {
                Spring(k, k - 1);
            }
            if (j > 0) {
                Spring(k, k - NI);
            }
        }
    }
    ClothParticle *array = Sheet.Items;
    for (int s = 0; s < STEPS; ++s) {
        step(NULL, &array, &settings);
    }

    /* The sheet grid holds particle i + j * NI at point (i, j). */
    SurfaceGrid *grid = calloc(1, ClothGridBytes(NI));
    if (grid == NULL) {
        return 1;
    }
    grid->Kind = GridSheet;
    grid->CountI = NI;
    grid->CountJ = NJ;
    writeGrid(grid, &array);
    const Dbl3D corner = grid->Points[NI - 1][NJ - 1];

    uint64_t hash = 14695981039346656037u; /* FNV-1a 64 over every Pos and Vel */
    for (int k = 0; k < NI * NJ; ++k) {
        const Dbl3D *parts[2] = {&Sheet.Items[k].Pos, &Sheet.Items[k].Vel};
        for (int m = 0; m < 2; ++m) {
            const unsigned char *bytes = (const unsigned char *)parts[m];
            for (size_t b = 0; b < sizeof(Dbl3D); ++b) {
                hash = (hash ^ bytes[b]) * 1099511628211u;
            }
        }
    }
    printf("module %s, header version %s\n", CLOTH_PLUGIN_IDENTITY, CLOTH_VERSION_TEXT);
    printf("settings K0 %g K1 %g C %g T0 %d method %d\n", settings.K0, settings.K1, settings.C, (int)settings.T0,
           (int)settings.Method);
    printf("free corner after %d steps: %.6f %.6f %.6f\n", STEPS, corner.X, corner.Y, corner.Z);
    printf("state hash %016" PRIx64 "\n", hash);
    free(grid);
#ifdef _WIN32
    FreeLibrary((HMODULE)module);
#else
    dlclose(module);
#endif
    return 0;
}
