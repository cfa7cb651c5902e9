// SPDX-License-Identifier: MIT
// The kit library's C functions: each hands its arguments to the hostkit
// code that cloth-host links too, and turns every failure into its result.
#include "ClothHostKit.h"

#include "Divergence.h"
#include "ImageCheck.h"
#include "Scenes.h"
#include "SettingsReport.h"
#include "StateHash.h"

#include <cloth/ClothVersion.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The object behind the C handle ClothKitScene. Links caches the total of every particle's spring
// list, so ClothKitSceneLinks and ClothKitSceneFill do not have to add the lists up again; a
// spring stored at both of its ends counts once for each end.
struct ClothKitScene {
    hostkit::SceneSetup Setup;
    std::int64_t Links = 0;
};

struct ClothKitWatch {
    // The watch reads start only while it is being built, to set its centre and bounds, so the
    // caller's array does not need to outlive ClothKitWatchCreate.
    explicit ClothKitWatch(std::span<const Dbl3D> start) : Watch(start) {}
    hostkit::DivergenceWatch Watch;
    // Stays empty until a check finds a divergence. It then keeps that text so that
    // ClothKitWatchMessage can hand it out on later calls.
    std::string Message;
};

struct ClothKitSettingsReport {
    hostkit::SettingsReport Report;
};

namespace {

// An empty text that functions running outside a try can pass by reference, without building a
// temporary string.
const std::string Empty;

// The text into the caller's buffer, as ClothHostKit.h describes.
std::size_t GiveText(const std::string &text, char *buffer, std::size_t capacity) noexcept
{
    // With a null buffer or capacity 0 nothing is written; that is how a caller asks for the
    // length. Example: "hello" with capacity 3 copies "he", puts the NUL at index 2 and returns 5.
    if (buffer != nullptr && capacity > 0) {
        const std::size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0'; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    return text.size();
}

// A count from the caller as a size, or nothing when it cannot be one.
std::optional<std::size_t> Count(std::int64_t count)
{
    // A negative count or stride becomes nothing, and each caller then treats that as its own
    // failure case.
    if (count < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(count);
}

const hostkit::SettingsKeyReport *Key(const ClothKitSettingsReport *report, std::int32_t key)
{
    // Rejects a null report, a negative key and a key past the end. This check also keeps the at()
    // below from throwing, which matters because several callers use this helper outside any try.
    if (report == nullptr || key < 0 || static_cast<std::size_t>(key) >= report->Report.Keys.size()) {
        return nullptr;
    }
    return &report->Report.Keys.at(static_cast<std::size_t>(key));
}

} // namespace

extern "C" {

std::int32_t ClothKitInterface(void) noexcept
{
    // The value compiled into the library, so that a caller can compare it with the
    // CLOTHKIT_INTERFACE from its own header.
    return CLOTHKIT_INTERFACE;
}

const char *ClothKitVersion(void) noexcept
{
    return CLOTH_VERSION_TEXT;
}

// ---- Scenes ------------------------------------------------------------------

std::int32_t ClothKitSceneCount(void) noexcept
{
    try {
        // Any exception from the scene list turns into a count of 0.
        return static_cast<std::int32_t>(hostkit::AllScenes().size());
    } catch (...) {
        return 0;
    }
}

std::int32_t ClothKitSceneAt(std::int32_t index, ClothKitSceneInfo *info) noexcept
{
    try {
        const auto &scenes = hostkit::AllScenes();
        // The index is checked against the list before at(), so a bad index returns 0 and leaves
        // *info untouched.
        if (info == nullptr || index < 0 || static_cast<std::size_t>(index) >= scenes.size()) {
            return 0;
        }
        const hostkit::SceneInfo &scene = scenes.at(static_cast<std::size_t>(index));
        *info = {scene.Name.c_str(), scene.Description.c_str(), scene.Kind, scene.DefaultI, scene.DefaultJ, scene.MinI,
                 scene.MinJ};
        return 1;
    } catch (...) {
        return 0;
    }
}

std::int32_t ClothKitMaxCountI(void) noexcept
{
    return hostkit::MaxCountI;
}

std::size_t ClothKitSceneProblem(const char *name, std::int32_t countI, std::int32_t countJ, char *buffer,
                                 std::size_t capacity) noexcept
{
    try {
        // A null name is read as an empty name. The copy is kept so the unknown-scene message can
        // quote it.
        const std::string given = name != nullptr ? name : "";
        const hostkit::SceneInfo *scene = hostkit::FindScene(given);
        if (scene == nullptr) {
            return GiveText("unknown scene \"" + given + "\"", buffer, capacity);
        }
        // CheckSize gives an empty text when the size fits, so the caller receives length 0.
        return GiveText(hostkit::CheckSize(*scene, countI, countJ), buffer, capacity);
    } catch (...) {
        // Any exception here is reported as running out of memory.
        return GiveText("out of memory", buffer, capacity);
    }
}

ClothKitScene *ClothKitSceneBuild(const char *name, std::int32_t countI, std::int32_t countJ) noexcept
{
    try {
        const hostkit::SceneInfo *scene = hostkit::FindScene(name != nullptr ? name : "");
        // This is the same test as ClothKitSceneProblem, so a build fails exactly where that
        // function gives a non-empty text, or when an exception is thrown.
        if (scene == nullptr || !hostkit::CheckSize(*scene, countI, countJ).empty()) {
            return nullptr;
        }
        auto built = std::make_unique<ClothKitScene>();
        built->Setup = hostkit::BuildScene(*scene, countI, countJ);
        for (const auto &springs : built->Setup.Springs) {
            built->Links += static_cast<std::int64_t>(springs.size());
        }
        // Ownership passes to the caller, who must hand the scene back to ClothKitSceneFree.
        return built.release();
    } catch (...) {
        return nullptr;
    }
}

void ClothKitSceneFree(ClothKitScene *scene) noexcept
{
    delete scene; // NOLINT(cppcoreguidelines-owning-memory)
}

std::int64_t ClothKitSceneParticles(const ClothKitScene *scene) noexcept
{
    return scene != nullptr ? static_cast<std::int64_t>(scene->Setup.Start.size()) : 0;
}

std::int64_t ClothKitScenePinned(const ClothKitScene *scene) noexcept
{
    return scene != nullptr ? static_cast<std::int64_t>(scene->Setup.Pinned.size()) : 0;
}

std::int64_t ClothKitSceneLinks(const ClothKitScene *scene) noexcept
{
    return scene != nullptr ? scene->Links : 0;
}

std::int32_t ClothKitSceneFill(const ClothKitScene *scene, Dbl3D *start, std::int64_t particles, std::int32_t *pinned,
                               std::int64_t pinnedCount, std::int32_t *linkCounts, std::int32_t *linkIndex,
                               double *restLength, std::int64_t links) noexcept
{
    // Each count must equal the scene's own count exactly. Any mismatch returns 0 before a single
    // byte is written.
    if (scene == nullptr || particles != ClothKitSceneParticles(scene) || pinnedCount != ClothKitScenePinned(scene) ||
        links != ClothKitSceneLinks(scene)) {
        return 0;
    }
    const hostkit::SceneSetup &setup = scene->Setup;
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    std::copy(setup.Start.begin(), setup.Start.end(), start);
    // The scene is const, so its pins are sorted in a copy to give the caller ascending indices.
    std::vector<std::int32_t> pins = setup.Pinned;
    std::sort(pins.begin(), pins.end());
    std::copy(pins.begin(), pins.end(), pinned);
    // at runs on across all particles, so the link arrays hold each particle's links one after
    // another. Example: if particle 0 has 3 links, they fill slots 0 to 2 and particle 1 starts at
    // slot 3.
    std::size_t at = 0;
    for (std::size_t p = 0; p < setup.Springs.size(); ++p) {
        linkCounts[p] = static_cast<std::int32_t>(setup.Springs[p].size());
        for (const hostkit::LinkStorage::Spring &spring : setup.Springs[p]) {
            linkIndex[at] = spring.Neighbour;
            restLength[at] = spring.RestLength;
            ++at;
        }
    }
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    return 1;
}

std::int64_t ClothKitRequiredParticles(std::int32_t kind, std::int32_t countI, std::int32_t countJ) noexcept
{
    // Kind must lie between GridSphere and GridCylinder, and both counts must be at least 1,
    // before the cast to GridKind; anything else gives -1.
    if (kind < GridSphere || kind > GridCylinder || countI < 1 || countJ < 1) {
        return -1;
    }
    return hostkit::RequiredParticles(static_cast<GridKind>(kind), countI, countJ);
}

// ---- The state hash -------------------------------------------------------------

std::uint64_t ClothKitStateHash(const Dbl3D *pos, std::int64_t posStride, const Dbl3D *vel, std::int64_t velStride,
                                std::int64_t count) noexcept
{
    const auto n = Count(count);
    const auto posStep = Count(posStride);
    const auto velStep = Count(velStride);
    // Positions and velocities must be non-null only when there is at least one particle. A
    // negative count or stride hashes no particles, the same as a count of 0.
    if (!n || !posStep || !velStep || (*n > 0 && (pos == nullptr || vel == nullptr))) {
        return hostkit::StateHash(nullptr, 0, nullptr, 0, 0);
    }
    return hostkit::StateHash(pos, *posStep, vel, *velStep, *n);
}

std::uint64_t ClothKitParticlesHash(const ClothParticle *particles, std::int64_t count) noexcept
{
    const auto n = Count(count);
    // A negative count or null records hash as zero particles.
    return hostkit::StateHash(particles, n && particles != nullptr ? *n : 0);
}

// ---- Divergence ------------------------------------------------------------------

ClothKitWatch *ClothKitWatchCreate(const Dbl3D *start, std::int64_t count) noexcept
{
    try {
        const auto n = Count(count);
        // Zero particles may come with a null start; a negative count gives no watch at all.
        if (!n || (*n > 0 && start == nullptr)) {
            return nullptr;
        }
        return new ClothKitWatch(std::span<const Dbl3D>(start, *n)); // NOLINT(cppcoreguidelines-owning-memory)
    } catch (...) {
        return nullptr;
    }
}

void ClothKitWatchFree(ClothKitWatch *watch) noexcept
{
    delete watch; // NOLINT(cppcoreguidelines-owning-memory)
}

std::int32_t ClothKitWatchCheck(ClothKitWatch *watch, std::int64_t step, const ClothParticle *particles,
                                std::int64_t count) noexcept
{
    try {
        const auto n = Count(count);
        // A null watch, a negative count or null records with a positive count each give 0, the
        // same as a check that found nothing.
        if (watch == nullptr || !n || (*n > 0 && particles == nullptr)) {
            return 0;
        }
        // Check gives a message only for the first divergence it finds. Message therefore keeps
        // that first text, and every later check returns 0.
        if (auto message = watch->Watch.Check(step, particles, *n)) {
            watch->Message = std::move(*message);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

std::int64_t ClothKitWatchStep(const ClothKitWatch *watch) noexcept
{
    // A null watch answers -1, the same as a watch that has not diverged.
    return watch != nullptr ? watch->Watch.Step() : -1;
}

std::size_t ClothKitWatchMessage(const ClothKitWatch *watch, char *buffer, std::size_t capacity) noexcept
{
    return GiveText(watch != nullptr ? watch->Message : Empty, buffer, capacity);
}

std::size_t ClothKitLikelyCause(const ClothSettings *settings, char *buffer, std::size_t capacity) noexcept
{
    try {
        // Null settings give an empty text.
        return GiveText(settings != nullptr ? hostkit::LikelyCause(*settings) : std::string(), buffer, capacity);
    } catch (...) {
        return GiveText(std::string(), buffer, capacity);
    }
}

// ---- The settings report ------------------------------------------------------------

ClothKitSettingsReport *ClothKitReportSettings(const char *path, std::int32_t found,
                                               const ClothSettings *loaded) noexcept
{
    // Without a load function the report guesses from the file's text alone.
    return ClothKitReportModuleSettings(path, found, loaded, nullptr);
}

ClothKitSettingsReport *ClothKitReportModuleSettings(const char *path, std::int32_t found, const ClothSettings *loaded,
                                                     PluginExecQX71Fn load) noexcept
{
    try {
        if (loaded == nullptr) {
            return nullptr;
        }
        const std::string utf8 = path != nullptr ? path : "";
        // The path is built from a u8string so its bytes are read as UTF-8 rather than in the
        // platform's narrow encoding.
        const std::filesystem::path file(std::u8string(utf8.begin(), utf8.end()));
        // No question function is given when there is no load function.
        const hostkit::SettingsQuestion ask = load != nullptr ? hostkit::AskThroughFile(load) : nullptr;
        auto report = std::make_unique<ClothKitSettingsReport>();
        // The file counts as found only when found is nonzero and a path was given.
        report->Report = hostkit::ReportSettings(file, found != 0 && path != nullptr, *loaded, ask);
        return report.release();
    } catch (...) {
        return nullptr;
    }
}

void ClothKitSettingsReportFree(ClothKitSettingsReport *report) noexcept
{
    delete report; // NOLINT(cppcoreguidelines-owning-memory)
}

std::int32_t ClothKitReportKeyCount(const ClothKitSettingsReport *report) noexcept
{
    // A null report has no keys.
    return report != nullptr ? static_cast<std::int32_t>(report->Report.Keys.size()) : 0;
}

std::size_t ClothKitReportKeyName(const ClothKitSettingsReport *report, std::int32_t key, char *buffer,
                                  std::size_t capacity) noexcept
{
    try {
        const hostkit::SettingsKeyReport *line = Key(report, key);
        return GiveText(line != nullptr ? line->Key : "", buffer, capacity);
    } catch (...) {
        return GiveText(std::string(), buffer, capacity);
    }
}

std::int32_t ClothKitReportKeyInFile(const ClothKitSettingsReport *report, std::int32_t key) noexcept
{
    const hostkit::SettingsKeyReport *line = Key(report, key);
    // Text is set only for a key that appears in the file's [Setup] section.
    return line != nullptr && line->Text ? 1 : 0;
}

std::size_t ClothKitReportKeyText(const ClothKitSettingsReport *report, std::int32_t key, char *buffer,
                                  std::size_t capacity) noexcept
{
    const hostkit::SettingsKeyReport *line = Key(report, key);
    // A key that is not in the file gives an empty text.
    return GiveText(line != nullptr && line->Text ? *line->Text : Empty, buffer, capacity);
}

std::size_t ClothKitReportKeyUsed(const ClothKitSettingsReport *report, std::int32_t key, char *buffer,
                                  std::size_t capacity) noexcept
{
    const hostkit::SettingsKeyReport *line = Key(report, key);
    // Used is given even when the file lacks the key, since the module then uses its own default
    // value.
    return GiveText(line != nullptr ? line->Used : Empty, buffer, capacity);
}

std::int32_t ClothKitReportKeyIsDefault(const ClothKitSettingsReport *report, std::int32_t key) noexcept
{
    const hostkit::SettingsKeyReport *line = Key(report, key);
    return line != nullptr && line->Default ? 1 : 0;
}

std::int32_t ClothKitReportWarningCount(const ClothKitSettingsReport *report) noexcept
{
    // The count is clamped to the int32 maximum, so the cast can never wrap to a negative number.
    return report != nullptr ? static_cast<std::int32_t>(std::min<std::size_t>(
                                   report->Report.Warnings.size(), std::numeric_limits<std::int32_t>::max()))
                             : 0;
}

std::size_t ClothKitReportWarning(const ClothKitSettingsReport *report, std::int32_t index, char *buffer,
                                  std::size_t capacity) noexcept
{
    // A null report counts 0 warnings, so this single test rejects a null report as well as an
    // out-of-range index before report is dereferenced.
    if (index < 0 || index >= ClothKitReportWarningCount(report)) {
        return GiveText(Empty, buffer, capacity);
    }
    return GiveText(report->Report.Warnings.at(static_cast<std::size_t>(index)), buffer, capacity);
}

// ---- Module files ----------------------------------------------------------------

std::size_t ClothKitImageProblem(const char *path, char *buffer, std::size_t capacity) noexcept
{
    try {
        // A null path gives an empty text, the same as a file that is whole or cannot be judged.
        return GiveText(path != nullptr ? hostkit::FileImageProblem(path) : std::string(), buffer, capacity);
    } catch (...) {
        return GiveText(std::string(), buffer, capacity);
    }
}

} // extern "C"
