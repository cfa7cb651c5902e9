// SPDX-License-Identifier: MIT
/* The kit library's C interface, compiled as C and called as a C host calls
 * it: every group of functions once, its texts by ask-then-fill, and its
 * refusals of bad arguments. The Python package and cloth-host's own tests
 * check the results in depth; this checks the interface. */
#include "ClothHostKit.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Each failed CHECK adds one here instead of stopping the program, so every group runs to its end
// and main turns any nonzero count into exit code 1.
static int failures = 0;

// The do-while(0) makes the macro one statement, so it fits an if without braces; #condition
// prints the failed expression as written.
#define CHECK(condition)                                                         \
    do {                                                                         \
        if (!(condition)) {                                                      \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

// Only strlen(prefix) bytes are compared, so the checks on warnings pin down their opening words
// and leave the rest of the text free.
static int StartsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* A zeroed buffer for a text of that many bytes and its NUL. */
static char *Text(size_t length)
{
    // calloc zeroes all length + 1 bytes, so the text ends in a NUL even if the fill writes
    // nothing; running out of memory exits with 2, apart from the 1 of failed checks.
    char *text = (char *)calloc(length + 1, 1);
    if (text == NULL) {
        exit(2);
    }
    return text;
}

// Covers the scene list, problem texts by ask-then-fill, building and filling a 3 x 2 sheet, and
// particle counts per grid kind.
static void Scenes(void)
{
    CHECK(ClothKitInterface() == CLOTHKIT_INTERFACE);
    CHECK(strlen(ClothKitVersion()) >= 5);
    CHECK(ClothKitSceneCount() == 4);
    ClothKitSceneInfo info;
    CHECK(ClothKitSceneAt(0, &info) == 1 && strcmp(info.Name, "sheet") == 0 && info.Kind == GridSheet);
    CHECK(info.DefaultI == 33 && info.DefaultJ == 25);
    // There are four scenes, so 4 is one past the last and -1 is below the first; both give 0.
    CHECK(ClothKitSceneAt(4, &info) == 0 && ClothKitSceneAt(-1, &info) == 0);

    /* Ask, then fill; a short buffer gets the text cut and terminated. */
    const size_t length = ClothKitSceneProblem("sheet", 1, 1, NULL, 0);
    // With no buffer and size 0 the call only measures: it returns the text's length without its
    // NUL.
    CHECK(length > 0);
    char *problem = Text(length);
    CHECK(ClothKitSceneProblem("sheet", 1, 1, problem, length + 1) == length);
    CHECK(strcmp(problem, "size 1x1: the sheet needs at least 2x2 grid points") == 0);
    char cut[5];
    // Five bytes hold four characters and the NUL, hence "size"; the return is still the full
    // length, which lets a caller see that the text was cut.
    CHECK(ClothKitSceneProblem("sheet", 1, 1, cut, sizeof cut) == length && strcmp(cut, "size") == 0);
    free(problem);
    char unknown[64];
    ClothKitSceneProblem("cape", 4, 4, unknown, sizeof unknown);
    CHECK(strcmp(unknown, "unknown scene \"cape\"") == 0);
    // 3 x 2 is a valid sheet, so there is no problem: 0 and an empty text.
    CHECK(ClothKitSceneProblem("sheet", 3, 2, unknown, sizeof unknown) == 0 && unknown[0] == '\0');
    // Build refuses the same unknown name and too-small size that the problem text reports.
    CHECK(ClothKitSceneBuild("cape", 4, 4) == NULL && ClothKitSceneBuild("sheet", 1, 1) == NULL);

    /* A 3 x 2 sheet: six particles, the two ends of row 0 pinned. */
    ClothKitScene *scene = ClothKitSceneBuild("sheet", 3, 2);
    CHECK(scene != NULL);
    CHECK(ClothKitSceneParticles(scene) == 6 && ClothKitScenePinned(scene) == 2);
    const int64_t links = ClothKitSceneLinks(scene);
    Dbl3D start[6];
    int32_t pinned[2];
    int32_t counts[6];
    // The link arrays are sized from ClothKitSceneLinks, since the count depends on the scene and
    // its size.
    int32_t *index = (int32_t *)calloc((size_t)links, sizeof(int32_t));
    double *rest = (double *)calloc((size_t)links, sizeof(double));
    // A link capacity of links + 1 is refused with 0; the exact count fills and returns 1.
    CHECK(ClothKitSceneFill(scene, start, 6, pinned, 2, counts, index, rest, links + 1) == 0);
    CHECK(ClothKitSceneFill(scene, start, 6, pinned, 2, counts, index, rest, links) == 1);
    // Row 0 of a 3-wide sheet holds particles 0, 1 and 2, so its two ends are 0 and 2.
    CHECK(pinned[0] == 0 && pinned[1] == 2);
    int64_t total = 0;
    for (int p = 0; p < 6; ++p) {
        total += counts[p];
    }
    // Each link is listed once, under one particle, so the per-particle counts sum to the total.
    CHECK(total == links);
    /* Particle 0's springs: 1 (i + 1), 2 (i + 2), 3 (j + 1), 4 (the diagonal), ascending. */
    CHECK(counts[0] == 4 && index[0] == 1 && index[1] == 2 && index[2] == 3 && index[3] == 4);
    // index[1] is particle 2, two points along i, so rest[1] is that spring's length; both values
    // are compared exactly with ==.
    CHECK(rest[1] == 1.6 && start[2].X == -0.8);
    free(index);
    free(rest);
    ClothKitSceneFree(scene);
    // Freeing NULL must be accepted, as free() accepts it.
    ClothKitSceneFree(NULL);

    // A sphere of 5 x 4 needs 10 particles and a torus of 4 x 3 needs 6, fewer than i times j.
    CHECK(ClothKitRequiredParticles(GridSphere, 5, 4) == 10 && ClothKitRequiredParticles(GridTorus, 4, 3) == 6);
    // 65536 x 65536 is 2^32, past a 32-bit int; the result must come back whole as 4294967296.
    CHECK(ClothKitRequiredParticles(GridSheet, 65536, 65536) == (int64_t)65536 * 65536);
    // An unknown kind (7) or a zero side gives -1.
    CHECK(ClothKitRequiredParticles(7, 3, 3) == -1 && ClothKitRequiredParticles(GridSheet, 0, 3) == -1);
}

static void HashAndWatch(void)
{
    ClothParticle particles[2];
    memset(particles, 0, sizeof particles);
    particles[1].Pos.X = 1.0;
    particles[1].Vel.Z = -0.5;
    /* No particles: FNV-1a's offset basis. */
    CHECK(ClothKitParticlesHash(particles, 0) == 0xcbf29ce484222325ULL);
    const uint64_t records = ClothKitParticlesHash(particles, 2);
    // The state hash reads positions and velocities at a given stride, so pointing it into the
    // particle records with stride sizeof(ClothParticle) must equal hashing the records.
    CHECK(records ==
          ClothKitStateHash(&particles[0].Pos, sizeof(ClothParticle), &particles[0].Vel, sizeof(ClothParticle), 2));
    const Dbl3D pos[2] = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    const Dbl3D vel[2] = {{0.0, 0.0, 0.0}, {0.0, 0.0, -0.5}};
    // The same values in separate arrays with stride sizeof(Dbl3D) hash the same: the hash follows
    // the values, not the layout.
    CHECK(records == ClothKitStateHash(pos, sizeof(Dbl3D), vel, sizeof(Dbl3D), 2));
    // Swapping positions and velocities changes the hash, so the order of the two inputs counts.
    CHECK(records != ClothKitStateHash(vel, sizeof(Dbl3D), pos, sizeof(Dbl3D), 2));
    // A negative stride hashes nothing and leaves the offset basis.
    CHECK(ClothKitStateHash(pos, -24, vel, 24, 2) == 0xcbf29ce484222325ULL);

    ClothKitWatch *watch = ClothKitWatchCreate(pos, 2);
    // A new watch has seen no divergence and reports step -1.
    CHECK(watch != NULL && ClothKitWatchStep(watch) == -1);
    CHECK(ClothKitWatchCheck(watch, 6, particles, 2) == 0 && ClothKitWatchMessage(watch, NULL, 0) == 0);
    particles[1].Vel.Z = NAN;
    // One NaN in particle 1's velocity makes the check return 1 and records step 7.
    CHECK(ClothKitWatchCheck(watch, 7, particles, 2) == 1 && ClothKitWatchStep(watch) == 7);
    char *message = Text(ClothKitWatchMessage(watch, NULL, 0));
    ClothKitWatchMessage(watch, message, ClothKitWatchMessage(watch, NULL, 0) + 1);
    CHECK(strcmp(message, "the cloth diverged at step 7: particle 1 has a position or velocity that is not a "
                          "finite number") == 0);
    free(message);
    // The NaN is still there at step 8, yet the check returns 0 and the step stays 7: only the
    // first divergence is reported.
    CHECK(ClothKitWatchCheck(watch, 8, particles, 2) == 0 && ClothKitWatchStep(watch) == 7);
    ClothKitWatchFree(watch);
    CHECK(ClothKitWatchCreate(NULL, 3) == NULL);

    // The third field is ClothC, so -1 gives the negative-damping cause.
    const ClothSettings negative = {5.0, 5.0, -1.0, 500, 0};
    char cause[128];
    ClothKitLikelyCause(&negative, cause, sizeof cause);
    CHECK(strcmp(cause, "negative damping (ClothC -1)") == 0);
}

/* A stand-in for a module whose decimal separator is the comma: it gives
 * the defaults, but for "ClothK1=1,5" (in the kit's question about the
 * separator), which it reads as 1.5, and the questions' mark ClothT0=12345. */
static int questions = 0;
// Stands in for a module's settings reader: each call counts in questions, starts from the
// defaults and changes only what it finds in the file's first 255 bytes.
static void CommaModule(const char16_t *const *pathVariable, void *unused2, void *unused3, ClothSettings *settings)
{
    (void)unused2;
    (void)unused3;
    ++questions;
    const ClothSettings defaults = {5.0, 5.0, 1.0, 500, 0};
    *settings = defaults;
    char path[1024] = {0};
    // Stops at a null pointer, the text's NUL, or when k + 1 reaches the buffer's size, so path
    // always keeps its final NUL.
    for (size_t k = 0; pathVariable != NULL && *pathVariable != NULL && (*pathVariable)[k] != 0 && k + 1 < sizeof path;
         ++k) {
        path[k] = (char)(*pathVariable)[k]; /* the temporary folder's path is ASCII here */
    }
    char content[256] = {0};
    FILE *file = fopen(path, "rb");
    if (file != NULL) {
        // At most sizeof content - 1 bytes are read, leaving room for the NUL; a file that cannot
        // be opened leaves content empty and the defaults stand.
        const size_t got = fread(content, 1, sizeof content - 1, file);
        content[got] = 0;
        fclose(file);
    }
    if (strstr(content, "ClothK1=1,5") != NULL) {
        settings->K1 = 1.5;
    }
    if (strstr(content, "ClothT0=12345") != NULL) {
        settings->T0 = 12345;
    }
}

static void Report(void)
{
    const char *path = "hostkit-c-test.ini";
    FILE *file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file == NULL) {
        return;
    }
    // One good key, a method name where a whole number is expected, and ClothKO (a letter O) as an
    // unknown key: two warnings.
    fputs("[Setup]\nClothK0=12.5\nClothMethod=rk4\nClothKO=3\n", file);
    fclose(file);
    /* What a module would have filled from it. */
    const ClothSettings loaded = {12.5, 5.0, 1.0, 500, 0};
    ClothKitSettingsReport *report = ClothKitReportSettings(path, 1, &loaded);
    CHECK(report != NULL && ClothKitReportKeyCount(report) == 5);
    char text[256];
    ClothKitReportKeyName(report, 1, text, sizeof text);
    CHECK(strcmp(text, "ClothK0") == 0);
    ClothKitReportKeyText(report, 1, text, sizeof text);
    CHECK(strcmp(text, "12.5") == 0 && ClothKitReportKeyInFile(report, 1) == 1);
    ClothKitReportKeyUsed(report, 1, text, sizeof text);
    CHECK(strcmp(text, "12.5") == 0 && ClothKitReportKeyIsDefault(report, 1) == 0);
    // Key 0 is not in the file, so it counts as default and has no file text (0 below).
    CHECK(ClothKitReportKeyInFile(report, 0) == 0 && ClothKitReportKeyIsDefault(report, 0) == 1);
    CHECK(ClothKitReportKeyText(report, 0, text, sizeof text) == 0);
    // 5 is one past the five keys and -1 below them; both give 0.
    CHECK(ClothKitReportKeyInFile(report, 5) == 0 && ClothKitReportKeyName(report, -1, text, sizeof text) == 0);
    CHECK(ClothKitReportWarningCount(report) == 2);
    ClothKitReportWarning(report, 0, text, sizeof text);
    CHECK(StartsWith(text, "ClothMethod=rk4 was not taken (a method name where a whole number is expected"));
    ClothKitReportWarning(report, 1, text, sizeof text);
    CHECK(StartsWith(text, "unknown key ClothKO in [Setup], ignored"));
    CHECK(ClothKitReportWarning(report, 2, text, sizeof text) == 0);
    ClothKitSettingsReportFree(report);

    /* With the module to ask: it says that its separator is the comma. */
    file = fopen(path, "wb");
    CHECK(file != NULL);
    if (file != NULL) {
        // A full stop in ClothC: the comma module makes this a refusal, and its default 1 stands.
        fputs("[Setup]\nClothC=0.5\n", file);
        fclose(file);
    }
    const ClothSettings defaults = {5.0, 5.0, 1.0, 500, 0};
    report = ClothKitReportModuleSettings(path, 1, &defaults, CommaModule);
    CHECK(report != NULL && ClothKitReportWarningCount(report) == 1 && questions >= 1);
    ClothKitReportWarning(report, 0, text, sizeof text);
    CHECK(strcmp(text, "ClothC=0.5 was not taken (a full stop where the module's decimal separator is a comma); the "
                       "module's default 1 is used") == 0);
    ClothKitSettingsReportFree(report);
    // Without defaults there is no report.
    CHECK(ClothKitReportModuleSettings(path, 1, NULL, CommaModule) == NULL);

    /* A file cut short after its ELF identification. */
    file = fopen(path, "wb");
    if (file != NULL) {
        // The ELF magic, class 2 (64-bit) and data 1 (little-endian), then nothing: the image is
        // cut short.
        fputs("\177ELF\002\001", file);
        fclose(file);
    }
    char problem[256];
    CHECK(ClothKitImageProblem(path, problem, sizeof problem) > 0 && StartsWith(problem, "truncated"));
    remove(path);
    // Once the file is removed there is no image to find fault with, and the result is 0.
    CHECK(ClothKitImageProblem(path, problem, sizeof problem) == 0);
}

int main(void)
{
    Scenes();
    HashAndWatch();
    Report();
    if (failures > 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("the kit library's C interface works\n");
    return 0;
}
