// SPDX-License-Identifier: MIT
// cloth-host: loads Cloth.kzm like a real host, simulates one scene and
// shows the cloth as OBJ meshes, PNG pictures and an interactive web view.
//
// The program owns every record the module works on and reaches the module
// only through the four exports of the public header: PluginExecQX71 fills
// the settings from a file, PluginExecQX72 steps, PluginExecQX73 fills the
// surface grid for each frame that is written.
#include "CommandLine.h"
#include "Divergence.h"
#include "HostError.h"
#include "LiveState.h"
#include "MeshOutput.h"
#include "NumberText.h"
#include "OutputBudget.h"
#include "OutputFolder.h"
#include "Pins.h"
#include "PluginModule.h"
#include "Progress.h"
#include "Render.h"
#include "Scenes.h"
#include "SettingsReport.h"
#include "StaleOutput.h"
#include "StateHash.h"
#include "WebView.h"

#include <CLI/CLI.hpp>
#include <cloth/ClothVersion.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace clothhost {
namespace {

namespace fs = std::filesystem;

// The scenes, the settings report, the divergence watch and the state hash
// are hostkit's, shared with every other host of the project.
using hostkit::AllScenes;
using hostkit::BuildScene;
using hostkit::CheckSize;
using hostkit::DivergenceWatch;
using hostkit::FindScene;
using hostkit::FixedDecimals;
using hostkit::Grouped;
using hostkit::HashText;
using hostkit::LikelyCause;
using hostkit::MaxCountI;
using hostkit::ReportSettings;
using hostkit::SceneInfo;
using hostkit::SceneSetup;
using hostkit::SettingsKeyReport;
using hostkit::SettingsReport;
using hostkit::Shortest;
using hostkit::ShowingPoints;

volatile std::sig_atomic_t Interrupted = 0;

extern "C" void OnInterrupt(int /*signal*/)
{
    Interrupted = 1;
}

struct Options {
    std::string Scene = "sheet";
    std::string Size;          // empty: the scene's own
    std::int64_t Steps = 1600; // eight seconds of model time: every scene has settled by then
    std::int64_t Every = 100;
    std::string Fps;    // empty: frames every Every steps
    std::string Method; // empty: as the settings file says
    // Values that replace the settings file's; empty: the file's.
    std::string K0, K1, C, T0;
    std::string Up = "z"; // the OBJ files' up axis
    std::string Out = "out";
    std::string Module;   // empty: Cloth.kzm beside this program
    std::string Wasm;     // empty: Cloth.wasm beside this program
    std::string Settings; // empty: the example file
    std::string Pins;     // empty: the scene's own pins
    bool AllowMissingSettings = false;
    std::int64_t MaxOutputMB = DefaultOutputBudgetMB;
};

// Model time after a number of steps, in seconds.
double ModelTime(std::int64_t steps)
{
    return static_cast<double>(steps) * CLOTH_TIME_STEP;
}

// The folder of the running program, or the current folder if the system
// does not tell.
fs::path ProgramDir()
{
    const std::string folder = hostkit::ExecutableDir();
    return folder.empty() ? fs::current_path() : fs::path(folder).parent_path();
}

fs::path DefaultSettingsPath()
{
    fs::path beside = ProgramDir() / "scenes" / "cloth.ini";
    std::error_code error;
    if (fs::exists(beside, error)) {
        return beside;
    }
    return fs::path(CLOTH_HOST_SOURCE_SCENES) / "cloth.ini";
}

// "33x25" into its two counts; throws HostError otherwise.
std::pair<std::int32_t, std::int32_t> ParseSize(const std::string &text)
{
    const auto bad = [&]() {
        return HostError("size \"" + text + "\" is not CIxCJ, two whole numbers of grid points such as 33x25");
    };
    const std::size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos || cross == 0 || cross + 1 >= text.size()) {
        throw bad();
    }
    std::int32_t counts[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, cross), text.substr(cross + 1)};
    for (int k = 0; k < 2; ++k) {
        const char *first = parts[k].data();
        const char *last = first + parts[k].size();
        if (*first < '0' || *first > '9') {
            throw bad(); // no sign, no blank
        }
        const auto result = std::from_chars(first, last, counts[k]);
        if (result.ec == std::errc::result_out_of_range) {
            throw HostError("size \"" + text + "\" is far too large");
        }
        if (result.ec != std::errc() || result.ptr != last) {
            throw bad();
        }
    }
    return {counts[0], counts[1]};
}

// --method as a name or as the settings file's integer, which the module
// reads as it is: 1 Heun, 2 Runge-Kutta, every other value Euler.
std::optional<std::int32_t> ParseMethod(const std::string &given)
{
    const std::string text = LowerCase(given); // names in any case
    if (text == "euler") {
        return IntegrationSemiImplicitEuler;
    }
    if (text == "heun") {
        return IntegrationHeun;
    }
    if (text == "rk4") {
        return IntegrationRungeKutta4;
    }
    std::int32_t value = 0;
    const char *last = text.data() + text.size();
    const auto result = std::from_chars(text.data(), last, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != last) {
        return std::nullopt;
    }
    return value;
}

std::string MethodName(std::int32_t method)
{
    switch (method) {
    case IntegrationHeun:
        return "Heun";
    case IntegrationRungeKutta4:
        return "Runge-Kutta 4";
    case IntegrationSemiImplicitEuler:
        return "semi-implicit Euler";
    default:
        return "semi-implicit Euler (Method " + std::to_string(method) + ")";
    }
}

std::string Shown(const fs::path &folder, const std::string &name)
{
    return (folder / name).string();
}

// ---- What the run simulates ------------------------------------------------

struct SceneChoice {
    const SceneInfo *Scene = nullptr;
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
};

// The scene and grid size the user chose, checked before any file is made.
SceneChoice ChooseScene(const Options &options)
{
    SceneChoice choice;
    choice.Scene = FindScene(options.Scene);
    if (choice.Scene == nullptr) {
        throw HostError("unknown scene \"" + options.Scene + "\"");
    }
    choice.CountI = choice.Scene->DefaultI;
    choice.CountJ = choice.Scene->DefaultJ;
    try {
        if (!options.Size.empty()) {
            std::tie(choice.CountI, choice.CountJ) = ParseSize(options.Size);
        }
    } catch (const HostError &error) {
        throw UsageError(error.what());
    }
    if (const std::string problem = CheckSize(*choice.Scene, choice.CountI, choice.CountJ); !problem.empty()) {
        throw UsageError(problem);
    }
    return choice;
}

// A value of the settings record that an option set instead of the file.
struct SettingOverride {
    std::string Key;    // ClothK0
    std::string Option; // --k0
    std::string Used;   // the value in the record, as shown
};

struct RunSettings {
    ClothSettings Values{};
    fs::path Path;      // the settings file asked for
    bool Found = false; // false: the module's defaults
    std::string MethodSource;
    SettingsReport Report; // what the module took from the file
    std::vector<SettingOverride> Overrides;

    // The option that set key instead of the file, if one did.
    [[nodiscard]] const SettingOverride *Overridden(const std::string &key) const
    {
        const auto found = std::ranges::find(Overrides, key, &SettingOverride::Key);
        return found == Overrides.end() ? nullptr : &*found;
    }
};

// Each key's text in the file and the value the module took, and the value
// an option gave instead, then the warnings, on standard error before the
// run.
void PrintSettingsReport(const RunSettings &settings)
{
    const SettingsReport &report = settings.Report;
    if (settings.Found) {
        std::cerr << "cloth-host: settings from " << settings.Path.string() << ":\n";
        for (const SettingsKeyReport &key : report.Keys) {
            std::cerr << "  " << key.Key << std::string(12 - std::string(key.Key).size(), ' ')
                      << (key.Text ? "\"" + *key.Text + "\"" : std::string("(not in [Setup])")) << " -> " << key.Used
                      << (key.Default ? " (default)" : "");
            if (const SettingOverride *option = settings.Overridden(key.Key)) {
                std::cerr << "; " << option->Option << " gives " << option->Used << " instead";
            }
            std::cerr << "\n";
        }
    } else {
        for (const SettingOverride &option : settings.Overrides) {
            std::cerr << "cloth-host: " << option.Option << " gives " << option.Key << " " << option.Used
                      << " instead of the module's default " << report.Key(option.Key).Used << "\n";
        }
    }
    for (const std::string &warning : report.Warnings) {
        std::cerr << "cloth-host: warning: " << warning << "\n";
    }
}

// The settings record as the module fills it from the file, with the
// method the user may have chosen instead. A missing file is an error
// unless the user allowed it.
RunSettings LoadRunSettings(const PluginModule &module, const Options &options)
{
    RunSettings settings;
    settings.Path = options.Settings.empty() ? DefaultSettingsPath() : fs::path(options.Settings);
    std::error_code error;
    settings.Found = fs::is_regular_file(settings.Path, error);
    if (!settings.Found) {
        const std::string why = fs::exists(settings.Path, error) ? " is not a file" : " does not exist";
        if (!options.AllowMissingSettings) {
            throw HostError("settings file " + settings.Path.string() + why +
                            " (choose one with --settings, or run on the module's defaults with "
                            "--allow-missing-settings)");
        }
        std::cerr << "cloth-host: warning: settings file " << settings.Path.string() << why
                  << "; going on with the module's defaults\n";
    }
    // The module's settings reader takes the path as it is, so hand it an
    // absolute one: what the user typed, from where the user typed it.
    module.LoadSettings(settings.Found ? fs::absolute(settings.Path) : fs::path(), settings.Values);
    settings.Report = ReportSettings(settings.Path, settings.Found, settings.Values);
    settings.MethodSource = settings.Report.Key("ClothMethod").Default ? "default" : "from the settings file";
    // A host may change the record between loading and stepping; the
    // options were checked when they were parsed.
    ClothSettings &values = settings.Values;
    const auto decimal = [&](const std::string &text, double &field, const char *key, const char *option) {
        if (!text.empty()) {
            field = ParseDecimal(text);
            settings.Overrides.push_back({key, option, Shortest(field)});
        }
    };
    decimal(options.K0, values.K0, "ClothK0", "--k0");
    decimal(options.K1, values.K1, "ClothK1", "--k1");
    decimal(options.C, values.C, "ClothC", "--c");
    if (!options.T0.empty()) {
        std::from_chars(options.T0.data(), options.T0.data() + options.T0.size(), values.T0);
        settings.Overrides.push_back({"ClothT0", "--t0", std::to_string(values.T0)});
    }
    if (!options.Method.empty()) {
        values.Method = ParseMethod(options.Method).value_or(IntegrationSemiImplicitEuler);
        settings.Overrides.push_back({"ClothMethod", "--method", std::to_string(values.Method)});
        settings.MethodSource = "from --method";
    }
    PrintSettingsReport(settings);
    return settings;
}

// The records the module works on, as the scene starts.
struct Simulation {
    SceneSetup Setup;
    hostkit::ParticleArray Particles;
    hostkit::LinkStorage Links;
    hostkit::GridRecord Grid;

    Simulation(const SceneChoice &choice, SceneSetup setup)
        : Setup(std::move(setup)), Particles(Setup.Start.size()), Links(Particles, Setup.Springs),
          Grid(choice.Scene->Kind, choice.CountI, choice.CountJ)
    {
        for (std::size_t p = 0; p < Setup.Start.size(); ++p) {
            Particles[p].Pos = Setup.Start[p];
        }
        for (const std::int32_t pin : Setup.Pinned) {
            Particles[static_cast<std::size_t>(pin)].Pinned = 1;
        }
    }
};

// ---- Frames ------------------------------------------------------------------

// The largest side of the box around the points; infinity when one of them
// is not a finite number.
double Extent(const std::vector<Dbl3D> &points)
{
    if (!AllFinite(points)) {
        return std::numeric_limits<double>::infinity();
    }
    Dbl3D low{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::max()};
    Dbl3D high{-low.X, -low.Y, -low.Z};
    for (const Dbl3D &p : points) {
        low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
        high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
    }
    return std::max({high.X - low.X, high.Y - low.Y, high.Z - low.Z});
}

// A cloth held together by its springs keeps about its size as it moves,
// falls or hangs; one spread over more than this many times its starting
// extent is blowing up, even while the divergence watch, whose bound is
// generous so as never to warn of a sound run, has not yet said so.
constexpr double BlownUpGrowth = 4.0;

// The frames a run writes: at the start, every `every` steps and at the last
// step, each as an OBJ mesh and into the web view; and of those the few that
// the pictures show.
class FrameRecorder {
public:
    FrameRecorder(const SceneChoice &choice, const ClothSettings &settings, OutputFolder &output, WebView &view,
                  std::int64_t steps, std::int64_t every, const OutputPlan &plan, bool yUp)
        : choice_(choice), method_(MethodName(settings.Method)), output_(output), view_(view),
          digits_(std::max(5, static_cast<int>(std::to_string(steps).size()))), steps_(steps), every_(every),
          plan_(plan), shown_(ContactSelection(every, steps)), yUp_(yUp)
    {
    }

    // Whether step is one of the frames: counted, never listed, so that a
    // long run takes no memory for its frames before it starts.
    [[nodiscard]] bool IsDue(std::int64_t step) const { return step % every_ == 0 || step == steps_; }

    // Writes the frame of the given step from the particles' positions now;
    // diverged: the cloth has diverged by this step. A frame that holds a
    // position that is not a finite number is not written as a mesh, nor is
    // any after it.
    void Record(std::int64_t step, const PluginModule &module, Simulation &simulation, bool diverged)
    {
        module.WriteGrid(simulation.Grid, simulation.Particles);
        std::vector<Dbl3D> points = simulation.Grid.Points();
        if (meshesEnd_ < 0 && !AllFinite(points)) {
            meshesEnd_ = step;
        }
        if (meshesEnd_ < 0) {
            MeshFrame mesh;
            mesh.Object = choice_.Scene->Name;
            mesh.Comment = "Cloth " + choice_.Scene->Name + ", step " + std::to_string(step) +
                           " (t = " + Shortest(ModelTime(step)) + " s), " + method_;
            mesh.CountI = choice_.CountI;
            mesh.CountJ = choice_.CountJ;
            mesh.Points = &points;
            mesh.YUp = yUp_;
            mesh.Stop = &Interrupted;
            if (!WriteObj(output_.Stage(MeshName(step)), mesh)) {
                std::cerr << "cloth-host: interrupted while writing " << MeshName(step) << "\n";
                return; // the stepping stops next, and nothing is written
            }
            ++meshes_;
            lastMesh_ = step;
        }
        if (plan_.InPage(static_cast<std::int64_t>(next_))) {
            view_.AddFrame(step, points,
                           view_.Live() ? StateBytes(simulation.Particles) : std::vector<unsigned char>());
        }
        // The frames from the first of a cloth that had diverged or spread
        // far beyond its size on do not set the pictures' framing.
        const double extent = Extent(points);
        if (step == 0) {
            startExtent_ = extent;
        }
        intact_ = intact_ && !diverged && extent <= BlownUpGrowth * std::max(startExtent_, 1e-9);
        const bool shown = nextShown_ < shown_.size() && shown_[nextShown_] == next_;
        if (shown || intact_) {
            RenderFrame frame;
            frame.Step = step;
            frame.Points = std::move(points);
            frame.Framing = intact_;
            for (const std::int32_t pin : simulation.Setup.Pinned) {
                frame.Pins.push_back(simulation.Particles[static_cast<std::size_t>(pin)].Pos);
            }
            if (intact_) {
                lastIntact_ = frame;
            }
            if (shown) {
                pictures_.push_back(std::move(frame));
                ++nextShown_;
            }
        }
        ++next_;
    }

    [[nodiscard]] std::string MeshName(std::int64_t step) const
    {
        const std::string number = std::to_string(step);
        const std::size_t pad = number.size() < static_cast<std::size_t>(digits_) ? digits_ - number.size() : 0;
        return choice_.Scene->Name + "-" + std::string(pad, '0') + number + ".obj";
    }
    [[nodiscard]] std::int64_t Count() const { return plan_.Frames; }
    [[nodiscard]] std::int64_t PageCount() const { return plan_.PageFrames; }
    // The meshes written, and the step of the last of them.
    [[nodiscard]] std::int64_t Meshes() const { return meshes_; }
    [[nodiscard]] std::int64_t LastMesh() const { return lastMesh_; }
    // The step from which no mesh was written, -1 if every frame was.
    [[nodiscard]] std::int64_t MeshesEnd() const { return meshesEnd_; }
    // The frames the contact sheet shows, in time order; the last step among them.
    [[nodiscard]] const std::vector<RenderFrame> &Pictures() const { return pictures_; }
    // The last frame before the cloth blew up (see BlownUpGrowth).
    [[nodiscard]] const RenderFrame &LastIntact() const { return lastIntact_; }

private:
    SceneChoice choice_;
    std::string method_;
    OutputFolder &output_;
    WebView &view_;
    int digits_;
    std::int64_t steps_;
    std::int64_t every_;
    OutputPlan plan_;
    std::vector<std::size_t> shown_; // frame numbers (0 first) the pictures show
    std::vector<RenderFrame> pictures_;
    RenderFrame lastIntact_;
    double startExtent_ = 0.0;
    bool intact_ = true;
    bool yUp_;
    std::size_t next_ = 0;
    std::size_t nextShown_ = 0;
    std::int64_t meshes_ = 0;
    std::int64_t lastMesh_ = 0;
    std::int64_t meshesEnd_ = -1;
};

// Steps the simulation to the last step, recording the frames on the way.
// False when an interruption stopped it first.
// A divergence's warning goes to standard error and into diverged.
bool Simulate(const PluginModule &module, const ClothSettings &settings, Simulation &simulation, FrameRecorder &frames,
              std::int64_t steps, std::chrono::steady_clock::duration &stepping, DivergenceWatch &watch,
              std::string &diverged)
{
    Progress progress("stepping", "steps", steps, std::cerr, Progress::IsTerminal(STDERR_FILENO), true);
    frames.Record(0, module, simulation, false);
    for (std::int64_t step = 1; step <= steps; ++step) {
        if (Interrupted != 0) {
            progress.Finish();
            std::cerr << "cloth-host: interrupted at step " << (step - 1) << "; nothing written\n";
            return false;
        }
        const auto before = std::chrono::steady_clock::now();
        module.Step(simulation.Particles, settings);
        stepping += std::chrono::steady_clock::now() - before;
        if (const auto warning = watch.Check(step, simulation.Particles.First(), simulation.Particles.Size())) {
            progress.Finish();
            const std::string said = *warning + "; the run goes on to its end";
            std::cerr << "cloth-host: warning: " << said << "\n";
            diverged = said;
        }
        if (frames.IsDue(step)) {
            frames.Record(step, module, simulation, watch.Diverged());
        }
        progress.Update(step);
    }
    progress.Finish();
    return true;
}

// ---- Pictures, the web view and the summary --------------------------------

// The caption of the pictures and the title of the web view.
std::string RunTitle(const SceneChoice &choice, const ClothSettings &settings)
{
    return choice.Scene->Name + " " + std::to_string(choice.CountI) + " x " + std::to_string(choice.CountJ) + ", " +
           MethodName(settings.Method) + ", K0 " + Shortest(settings.K0) + ", K1 " + Shortest(settings.K1) + ", C " +
           Shortest(settings.C);
}

struct PictureNames {
    std::string Last;  // the last frame
    std::string Sheet; // the contact sheet
};

// What the pictures show: the frames of the contact sheet, and the one of
// the large picture with its caption.
struct PictureFrames {
    std::vector<RenderFrame> Sheet;
    RenderFrame Shown;
    std::string Caption;
};

// The last frame, and every frame sets the framing; but if the cloth
// diverged, the large picture shows the last frame before it blew up, which
// also takes the place of the first frame on the contact sheet that does
// not set the framing, unless it is there already.
PictureFrames ChoosePictures(const FrameRecorder &frames, std::int64_t divergedStep)
{
    PictureFrames chosen{frames.Pictures(), frames.Pictures().back(), TimeCaption(frames.Pictures().back().Step)};
    if (divergedStep < 0) {
        for (RenderFrame &frame : chosen.Sheet) {
            frame.Framing = true; // spread out, but sound
        }
        return chosen;
    }
    chosen.Shown = frames.LastIntact();
    chosen.Caption = TimeCaption(chosen.Shown.Step) + ", the last frame before the cloth blew up (diverged at step " +
                     std::to_string(divergedStep) + ")";
    std::vector<RenderFrame> &sheet = chosen.Sheet;
    if (std::ranges::none_of(sheet, [&](const RenderFrame &f) { return f.Step == chosen.Shown.Step; })) {
        const auto after = std::ranges::find_if(sheet, [](const RenderFrame &f) { return !f.Framing; });
        if (after != sheet.end()) {
            *after = chosen.Shown;
        }
    }
    return chosen;
}

// The large picture and the contact sheet, with progress on standard error.
PictureNames WritePictures(const SceneChoice &choice, const std::string &title, const PictureFrames &frames,
                           std::int64_t divergedStep, OutputFolder &output)
{
    Progress progress("drawing", "pictures drawn", static_cast<std::int64_t>(frames.Sheet.size()) + 1, std::cerr,
                      Progress::IsTerminal(STDERR_FILENO));
    std::int64_t drawn = 0;
    RenderJob job;
    job.CountI = choice.CountI;
    job.CountJ = choice.CountJ;
    job.Title = title;
    job.Stop = &Interrupted;
    job.DivergedStep = divergedStep;
    job.Drawn = [&] { progress.Update(++drawn); };
    PictureNames names{choice.Scene->Name + ".png", choice.Scene->Name + "-frames.png"};
    WritePicture(output.Stage(names.Last), job, frames.Sheet, frames.Shown, frames.Caption);
    WriteContactSheet(output.Stage(names.Sheet), job, frames.Sheet);
    progress.Finish();
    ReleaseRenderCaches();
    return names;
}

// " (default)" after a value the module's default gave, " (--k0)" after
// one an option gave.
std::string Marked(const RunSettings &settings, const std::string &key)
{
    if (const SettingOverride *option = settings.Overridden(key)) {
        return " (" + option->Option + ")";
    }
    return settings.Report.Key(key).Default ? " (default)" : "";
}

// value with at most two decimals, without trailing zeros: 25, 28.57, 0.96.
std::string TwoDecimals(double value)
{
    std::string text = FixedDecimals(value, 2);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.ends_with('.')) {
            text.pop_back();
        }
    }
    return text;
}

// How a frame rate of model time comes out in whole steps, and how fast
// the frames played at that rate show the cloth.
struct FrameRate {
    double Asked = 0.0;     // frames per second asked for (--fps)
    std::int64_t Every = 0; // steps per frame
    [[nodiscard]] double Frames() const { return 1.0 / (static_cast<double>(Every) * CLOTH_TIME_STEP); }
    [[nodiscard]] double Speed() const { return Asked * static_cast<double>(Every) * CLOTH_TIME_STEP; }
    [[nodiscard]] std::string Text() const
    {
        return "a frame every " + std::to_string(Every) + (Every == 1 ? " step" : " steps") + " (" +
               Shortest(ModelTime(Every)) + " s of model time, " + TwoDecimals(Frames()) +
               " frames per second); played at " + Shortest(Asked) + " frames per second they show " +
               TwoDecimals(Speed()) + " times real time";
    }
};

// The summary's line about the meshes: how many, which, and from which
// step on none was written and why.
std::string MeshesLine(const FrameRecorder &frames, const fs::path &folder, bool yUp)
{
    std::string line = frames.Meshes() == 1
                           ? "1 OBJ file, " + Shown(folder, frames.MeshName(0))
                           : std::to_string(frames.Meshes()) + " OBJ files, " + Shown(folder, frames.MeshName(0)) +
                                 " ... " + Shown(folder, frames.MeshName(frames.LastMesh()));
    line += yUp ? " (Y up)" : "";
    if (frames.MeshesEnd() >= 0) {
        line += "; none from step " + std::to_string(frames.MeshesEnd()) +
                " on: the cloth's positions there are not all finite numbers (NaN or infinity), which OBJ "
                "readers refuse";
    }
    return line;
}

void PrintSummary(const SceneChoice &choice, const PluginModule &module, const RunSettings &settings,
                  const Simulation &simulation, const FrameRecorder &frames, const PictureNames &pictures,
                  const std::string &viewName, bool live, const fs::path &folder, std::int64_t steps,
                  std::chrono::steady_clock::duration stepping, const DivergenceWatch &watch,
                  const std::optional<FrameRate> &rate, bool yUp, std::int64_t shownStep)
{
    std::error_code error;
    const std::uintmax_t viewBytes = fs::file_size(folder / viewName, error);
    const ClothSettings &values = settings.Values;
    const double seconds = std::chrono::duration<double>(stepping).count();
    const std::string stepRate =
        seconds > 0.0 ? Grouped(static_cast<std::int64_t>(static_cast<double>(steps) / seconds)) : "-";
    std::cout << "cloth-host: " << choice.Scene->Name << " (" << choice.CountI << " x " << choice.CountJ
              << " grid): " << choice.Scene->Description << "\n  module     " << module.Path().string() << " (\""
              << module.Identity() << "\")"
              << "\n  settings   " << (settings.Found ? settings.Path.string() : "(none, module defaults)") << ": K0 "
              << Shortest(values.K0) << Marked(settings, "ClothK0") << ", K1 " << Shortest(values.K1)
              << Marked(settings, "ClothK1") << ", C " << Shortest(values.C) << Marked(settings, "ClothC") << ", T0 "
              << values.T0 << Marked(settings, "ClothT0") << "; method " << MethodName(values.Method) << ", "
              << settings.MethodSource << "\n  particles  "
              << Grouped(static_cast<std::int64_t>(simulation.Particles.Size())) << ", "
              << simulation.Setup.Pinned.size() << " pinned"
              << "\n  links      " << Grouped(static_cast<std::int64_t>(simulation.Links.Count()))
              << " (each spring stored at both of its ends)"
              << "\n  steps      " << Grouped(steps) << " (" << Shortest(ModelTime(steps)) << " s of model time) in "
              << FixedDecimals(seconds, 2) << " s, " << stepRate << " steps per second"
              << "\n  state hash after " << steps << " steps: " << HashText(StateHash(simulation.Particles))
              << (rate ? "\n  frames     " + rate->Text() + " (--fps " + Shortest(rate->Asked) + ")" : std::string())
              << "\n  meshes     " << MeshesLine(frames, folder, yUp) << "\n  pictures   "
              << Shown(folder, pictures.Last)
              << (watch.Diverged() ? " (step " + std::to_string(shownStep) + ", the last before the cloth blew up), "
                                   : std::string(" (last frame), "))
              << Shown(folder, pictures.Sheet) << " (" << frames.Pictures().size()
              << " frames over time)\n  view       " << Shown(folder, viewName) << " (" << frames.PageCount()
              << " frames, " << (error ? std::string("?") : FixedDecimals(static_cast<double>(viewBytes) / 1e6, 1))
              << " MB" << (live ? ", live mode" : ", no live mode")
              << "): open it in a browser to turn the cloth and play the run back" << (live ? " or step it live" : "")
              << "\n";
    if (watch.Diverged()) {
        std::cout << "  DIVERGED   at step " << watch.Step()
                  << ": the files show a cloth that blew up; likely cause: " << LikelyCause(values) << "\n";
    }
}

// Refuses a run whose output would pass the budget, before anything is
// made; says when the page holds only some of the frames.
void CheckOutputBudget(const OutputPlan &plan, std::int64_t maxMB)
{
    const auto budget = static_cast<std::uint64_t>(maxMB) * 1'000'000U;
    if (plan.Total() > budget) {
        throw HostError("this run would write about " + Bytes(plan.Total()) + " (" + std::to_string(plan.Frames) +
                        " OBJ files, " + Bytes(plan.MeshBytes) + ", and a page of " + Bytes(plan.PageBytes) +
                        "), more than the " + Bytes(budget) +
                        " allowed: write fewer frames with a larger --every, or raise the limit with --max-output " +
                        std::to_string((plan.Total() / 1'000'000U) + 1));
    }
    if (plan.PageFrames < plan.Frames) {
        std::cerr << "cloth-host: the page holds " << plan.PageFrames << " of the " << plan.Frames << " frames (one in "
                  << plan.PageStride << " and the last), to stay near " << Bytes(PageFramesBudget)
                  << "; the OBJ files hold them all\n";
    }
}

// What became of the staging folders earlier runs left in the output folder.
void PrintLeftovers(const LeftoverReport &leftovers)
{
    for (const std::string &removed : leftovers.Removed) {
        std::cerr << "cloth-host: removed " << removed
                  << ", the staging folder of an earlier run that ended before it finished\n";
    }
    for (const std::string &inUse : leftovers.InUse) {
        std::cerr << "cloth-host: note: " << inUse
                  << " belongs to another cloth-host run that is writing into the same folder now; left alone\n";
    }
    for (const std::string &alone : leftovers.LeftAlone) {
        std::cerr << "cloth-host: note: left alone " << alone << "\n";
    }
}

int Run(const Options &options, std::int64_t every, const std::optional<FrameRate> &rate)
{
    const SceneChoice choice = ChooseScene(options);
    const PluginModule module(options.Module.empty() ? ProgramDir() / "Cloth.kzm" : fs::path(options.Module));
    const RunSettings settings = LoadRunSettings(module, options);
    // Ctrl-C acts between the parts of setting up too: on the largest grid
    // each takes some tenths of a second.
    const auto interruptedEarly = [] {
        if (Interrupted != 0) {
            std::cerr << "cloth-host: interrupted before the first step; nothing written\n";
        }
        return Interrupted != 0;
    };
    SceneSetup scene = BuildScene(*choice.Scene, choice.CountI, choice.CountJ);
    if (!options.Pins.empty()) {
        const std::size_t own = scene.Pinned.size();
        scene.Pinned = ReadPinsFile(options.Pins, scene.Start.size(),
                                    "the " + choice.Scene->Name + " " + std::to_string(choice.CountI) + " x " +
                                        std::to_string(choice.CountJ));
        std::cerr << "cloth-host: pins from " << options.Pins << ": " << scene.Pinned.size()
                  << " particles, in place of the scene's " << own << "\n";
        if (scene.Pinned.empty()) {
            std::cerr << "cloth-host: warning: the pins file names no particle: nothing holds the cloth, which "
                         "falls freely\n";
        }
    }
    if (interruptedEarly()) {
        return ExitInterrupted;
    }
    Simulation simulation(choice, std::move(scene));
    if (interruptedEarly()) {
        return ExitInterrupted;
    }
    // The page steps the cloth itself with the WebAssembly build of the
    // module, when it is there; without it the page only plays the run.
    WasmModule wasm = ReadWasmModule(options.Wasm.empty() ? ProgramDir() / "Cloth.wasm" : fs::path(options.Wasm));
    if (!wasm.Problem.empty()) {
        std::cerr << "cloth-host: note: " << wasm.Problem
                  << ", so the page has no live mode (build the WebAssembly module, or name it with --wasm)\n";
    }
    const bool live = wasm.Problem.empty();
    LiveContent liveContent;
    if (live) {
        liveContent = {wasm.Bytes.size(), simulation.Particles.Size(), simulation.Links.Count()};
    }
    const OutputPlan plan = PlanOutput(choice.CountI, choice.CountJ, options.Steps, every, liveContent);
    CheckOutputBudget(plan, options.MaxOutputMB);
    if (rate) {
        std::cerr << "cloth-host: --fps " << Shortest(rate->Asked) << ": " << rate->Text() << "\n";
    }

    OutputFolder output{fs::path(options.Out)};
    PrintLeftovers(output.Leftovers());
    const std::string title = RunTitle(choice, settings.Values);
    const std::string viewName = choice.Scene->Name + ".html";
    WebViewSetup setup;
    setup.Title = title;
    setup.Scene = choice.Scene->Name;
    setup.Kind = choice.Scene->Kind;
    setup.CountI = choice.CountI;
    setup.CountJ = choice.CountJ;
    setup.PinPoints = ShowingPoints(choice.Scene->Kind, choice.CountI, choice.CountJ, simulation.Setup.Pinned);
    setup.SettingsFile = settings.Found ? settings.Path.filename().string() : std::string();
    for (const SettingsKeyReport &key : settings.Report.Keys) {
        const SettingOverride *option = settings.Overridden(key.Key);
        setup.SettingsKeys.push_back({key.Key, key.Text, option ? option->Used + " (" + option->Option + ")" : key.Used,
                                      key.Default && option == nullptr});
    }
    setup.SettingsWarnings = settings.Report.Warnings;
    setup.Settings = SettingsBytes(settings.Values);
    setup.NoLiveReason = wasm.Reason;
    if (live) {
        setup.Live = WebViewLive{std::move(wasm.Bytes), StartOf(simulation.Particles)};
    }
    if (interruptedEarly()) {
        return ExitInterrupted;
    }
    setup.Stop = &Interrupted;
    WebView view(output.Stage(viewName), std::move(setup));
    if (interruptedEarly() || view.Stopped()) {
        return ExitInterrupted; // the output folder takes back what was staged
    }
    const bool yUp = options.Up == "y";
    FrameRecorder frames(choice, settings.Values, output, view, options.Steps, every, plan, yUp);
    std::chrono::steady_clock::duration stepping{};
    DivergenceWatch watch(simulation.Setup.Start);
    std::string divergedWarning;
    if (!Simulate(module, settings.Values, simulation, frames, options.Steps, stepping, watch, divergedWarning)) {
        return ExitInterrupted; // the output folder takes back what was staged
    }
    // Ctrl-C acts between the last steps' writes too, not only while stepping.
    const auto interrupted = [] {
        if (Interrupted != 0) {
            std::cerr << "cloth-host: interrupted; nothing written\n";
        }
        return Interrupted != 0;
    };
    if (interrupted()) {
        return ExitInterrupted;
    }
    const std::int64_t divergedStep = watch.Diverged() ? watch.Step() : -1;
    const PictureFrames chosen = ChoosePictures(frames, divergedStep);
    const PictureNames pictures = WritePictures(choice, title, chosen, divergedStep, output);
    if (interrupted()) {
        return ExitInterrupted;
    }
    std::optional<WebViewDivergence> diverged;
    if (watch.Diverged()) {
        diverged = WebViewDivergence{watch.Step(), divergedWarning, LikelyCause(settings.Values)};
    }
    view.Finish(ViewOfPictures(chosen.Sheet), diverged);
    if (interrupted()) {
        return ExitInterrupted;
    }
    output.Commit();
    for (const std::string &problem : RemoveEarlierMeshes(output.Folder(), choice.Scene->Name, output.Names())) {
        std::cerr << "cloth-host: " << problem << '\n';
    }

    PrintSummary(choice, module, settings, simulation, frames, pictures, viewName, live, output.Folder(), options.Steps,
                 stepping, watch, rate, yUp, chosen.Shown.Step);
    return watch.Diverged() ? ExitDiverged : ExitSuccess;
}

int Main(int argc, char **argv)
{
    Options options;
    CLI::App app{"cloth-host: loads the Cloth plug-in (Cloth.kzm) like a host, simulates a scene and writes\n"
                 "OBJ meshes of the cloth over time, PNG pictures of it and an interactive 3D view (HTML).",
                 "cloth-host"};
    app.get_formatter()->column_width(34);
    // An option given twice takes its last value, so a command can be
    // extended without editing it.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string("cloth-host ") + CLOTH_VERSION_TEXT,
                         "print the program's version and exit");

    std::vector<std::string> sceneNames;
    std::string sceneHelp = "scene to simulate, one per grid kind:";
    std::string sizeHelp =
        "grid points CIxCJ (CI at most " + std::to_string(MaxCountI) + ", CJ at most 257); default per scene:";
    for (const SceneInfo &scene : AllScenes()) {
        sceneNames.push_back(scene.Name);
        sceneHelp += "\n  " + scene.Name + ": " + scene.Description;
        sizeHelp += (sceneNames.size() > 1 ? ", " : " ") + scene.Name + " " + std::to_string(scene.DefaultI) + "x" +
                    std::to_string(scene.DefaultJ);
    }

    // Names in any case; the option holds the scene's own spelling.
    app.add_option("--scene", options.Scene, sceneHelp)
        ->transform(CLI::IsMember(sceneNames, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("--size", options.Size, sizeHelp)
        ->check(NotEmpty("a grid size such as 33x25", "value"))
        ->type_name("CIxCJ")
        ->default_str("per scene");
    app.add_option("--steps", options.Steps, "time steps of " + Shortest(CLOTH_TIME_STEP) + " s to simulate")
        ->check(WholeNumberIn(1, 100'000'000))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--every", options.Every, "write a frame (OBJ file, web view) every N steps, and the first and last")
        ->check(WholeNumberIn(1, 100'000'000))
        ->type_name("N")
        ->capture_default_str();
    constexpr double MostFramesPerSecond = 1.0 / CLOTH_TIME_STEP;
    app.add_option("--fps", options.Fps,
                   "frames per second of model time instead of --every: a frame every round(" +
                       Shortest(MostFramesPerSecond) + " / N) steps, at most " + Shortest(MostFramesPerSecond))
        ->check(DecimalNumber())
        ->check(CLI::Validator(
            [](const std::string &text) {
                const double fps = ParseDecimal(text);
                if (!(fps > 0.0) || fps > MostFramesPerSecond) {
                    return text + " is not in range: above 0, at most " + Shortest(MostFramesPerSecond) +
                           " (a frame every step of " + Shortest(CLOTH_TIME_STEP) + " s)";
                }
                if (StepsPerFrame(fps, CLOTH_TIME_STEP) > 100'000'000) {
                    return text + " frames per second would be a frame every more than 100000000 steps";
                }
                return std::string();
            },
            ""))
        ->type_name("N");
    app.add_option("--method", options.Method,
                   "integration method, overriding the settings file: euler, heun or rk4 (any case), or the\n"
                   "file's number "
                   "(1 Heun, 2 Runge-Kutta 4, any other semi-implicit Euler)")
        ->check(CLI::Validator(
            [](const std::string &text) {
                return ParseMethod(text) ? std::string() : "\"" + text + "\" is not euler, heun, rk4 or a whole number";
            },
            ""))
        ->type_name("METHOD")
        ->default_str("from the settings file");
    // The record's other values: numbers with a full stop, whatever the locale.
    for (const auto &[option, field, key] :
         {std::tuple<const char *, std::string *, const char *>{"--k0", &options.K0, "ClothK0"},
          std::tuple<const char *, std::string *, const char *>{"--k1", &options.K1, "ClothK1"},
          std::tuple<const char *, std::string *, const char *>{"--c", &options.C, "ClothC"}}) {
        app.add_option(option, *field,
                       std::string(key) + ", overriding the settings file: a number with a full stop, such as 0.5")
            ->check(DecimalNumber())
            ->type_name("X")
            ->default_str("from the settings file");
    }
    app.add_option("--t0", options.T0, "ClothT0, overriding the settings file: a whole number")
        ->check(WholeNumberIn(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
        ->type_name("N")
        ->default_str("from the settings file");
    app.add_option("--up", options.Up, "the OBJ files' up axis: z as simulated, or y, writing (x, y, z) as (x, z, -y)")
        ->transform(CLI::IsMember({"z", "y"}, CLI::ignore_case))
        ->type_name("AXIS")
        ->capture_default_str();
    app.add_option("--out", options.Out, "folder for the OBJ, PNG and HTML files (created if missing)")
        ->check(NotEmpty("a folder"))
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--module", options.Module, "the plug-in module to load")
        ->check(NotEmpty("a module file"))
        ->type_name("PATH")
        ->default_str("Cloth.kzm beside cloth-host");
    app.add_option("--wasm", options.Wasm,
                   "the module's WebAssembly build for the page's live mode; without it the page only plays the run")
        ->check(NotEmpty("a WebAssembly module"))
        ->type_name("PATH")
        ->default_str("Cloth.wasm beside cloth-host");
    app.add_option("--settings", options.Settings, "settings file ([Setup] section) for PluginExecQX71")
        ->check(NotEmpty("a settings file"))
        ->type_name("FILE")
        ->default_str("scenes/cloth.ini beside cloth-host");
    app.add_option("--pins", options.Pins,
                   "pinned particles in place of the scene's: one particle index per line, # comments (the\n"
                   "web view's Save pins writes such a file)")
        ->check(NotEmpty("a pins file"))
        ->type_name("FILE")
        ->default_str("the scene's own");
    app.add_option("--max-output", options.MaxOutputMB,
                   "refuse a run whose files would pass this many megabytes (estimated before it starts)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{1'000'000'000}))
        ->type_name("MB")
        ->capture_default_str();
    app.add_flag("--allow-missing-settings", options.AllowMissingSettings,
                 "if the settings file does not exist, warn and go on with the module's defaults");

    // The long options, and which of them take a value.
    std::vector<std::string> longOptions;
    std::vector<std::string> valueOptions;
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_lnames()) {
            longOptions.push_back("--" + name);
            if (option->get_items_expected_max() > 0) { // not a flag
                valueOptions.push_back("--" + name);
            }
        }
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const std::string problem = PrepareArguments(args, valueOptions, longOptions); !problem.empty()) {
        std::cerr << "cloth-host: error: " << problem << "\n(cloth-host --help lists the options)\n";
        return ExitUsageError;
    }
    std::ranges::reverse(args); // CLI11 takes them last first
    try {
        app.parse(args);
        if (app.count("--every") > 0 && app.count("--fps") > 0) {
            throw CLI::ValidationError("--every and --fps both set how often a frame is written; give one of them");
        }
    } catch (const CLI::CallForHelp &request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp &request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion &request) {
        return app.exit(request);
    } catch (const CLI::ParseError &error) {
        std::cerr << "cloth-host: error: " << error.what() << "\n(cloth-host --help lists the options)\n";
        return ExitUsageError;
    }

    // An interruption stops the stepping cleanly, so that staged files are
    // taken back instead of left half-written.
    for (const int signal : {SIGINT, SIGTERM}) {
        if (std::signal(signal, OnInterrupt) == SIG_ERR) {
            std::cerr << "cloth-host: cannot catch signal " << signal << "; stopping then may leave "
                      << ".cloth-host-* in the output folder, which the next run there removes\n";
        }
    }
    std::int64_t every = options.Every;
    std::optional<FrameRate> rate;
    if (!options.Fps.empty()) {
        rate = FrameRate{ParseDecimal(options.Fps), StepsPerFrame(ParseDecimal(options.Fps), CLOTH_TIME_STEP)};
        every = rate->Every;
    }
    return Run(options, every, rate);
}

} // namespace
} // namespace clothhost

int main(int argc, char **argv)
{
    try {
        return clothhost::Main(argc, argv);
    } catch (const clothhost::UsageError &error) {
        std::cerr << "cloth-host: error: " << error.what() << '\n';
        return clothhost::ExitUsageError;
    } catch (const std::exception &error) {
        std::cerr << "cloth-host: error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "cloth-host: error: unexpected failure\n";
    }
    return clothhost::ExitRunError;
}
