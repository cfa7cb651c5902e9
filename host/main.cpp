// cloth-host: loads Cloth.kzm like a real host, simulates one scene and
// shows the cloth as OBJ meshes and PNG pictures.
//
// The program owns every record the module works on and reaches the module
// only through the four exports of the public header: PluginExecQX71 fills
// the settings from a file, PluginExecQX72 steps, PluginExecQX73 fills the
// surface grid for each frame that is written.
#include "HostError.h"
#include "MeshOutput.h"
#include "OutputFolder.h"
#include "PluginModule.h"
#include "Progress.h"
#include "RecordStorage.h"
#include "Render.h"
#include "Scenes.h"
#include "Text.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace clothhost {
namespace {

namespace fs = std::filesystem;

constexpr double TimeStep = 0.005; // the module's fixed step, for captions and times
constexpr int ExitFailure = 1;
constexpr int ExitInterrupted = 130;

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
    std::string Method; // empty: as the settings file says
    std::string Out = "out";
    std::string Module;   // empty: Cloth.kzm beside this program
    std::string Settings; // empty: the example file
    bool AllowMissingSettings = false;
};

fs::path ProgramDir()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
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

std::string FrameName(const std::string &scene, std::int64_t step, int width)
{
    const std::string number = std::to_string(step);
    const std::size_t pad = number.size() < static_cast<std::size_t>(width) ? width - number.size() : 0;
    return scene + "-" + std::string(pad, '0') + number + ".obj";
}

// The steps at which a frame is written: the start, every `every` steps,
// and the last step.
std::vector<std::int64_t> FrameSteps(std::int64_t steps, std::int64_t every)
{
    std::vector<std::int64_t> frames;
    for (std::int64_t step = 0; step < steps; step += every) {
        frames.push_back(step);
    }
    frames.push_back(steps);
    return frames;
}

std::string Shown(const fs::path &folder, const std::string &name)
{
    return (folder / name).string();
}

int Run(const Options &options)
{
    // Everything the user chose is checked before any file is made.
    const SceneInfo *scene = FindScene(options.Scene);
    if (scene == nullptr) {
        throw HostError("unknown scene \"" + options.Scene + "\"");
    }
    std::int32_t countI = scene->DefaultI;
    std::int32_t countJ = scene->DefaultJ;
    if (!options.Size.empty()) {
        std::tie(countI, countJ) = ParseSize(options.Size);
    }
    if (const std::string problem = CheckSize(*scene, countI, countJ); !problem.empty()) {
        throw HostError(problem);
    }
    const std::int64_t steps = options.Steps;

    const PluginModule module(options.Module.empty() ? ProgramDir() / "Cloth.kzm" : fs::path(options.Module));

    const fs::path settingsPath = options.Settings.empty() ? DefaultSettingsPath() : fs::path(options.Settings);
    std::error_code error;
    const bool settingsFound = fs::is_regular_file(settingsPath, error);
    if (!settingsFound) {
        const std::string why = fs::exists(settingsPath, error) ? " is not a file" : " does not exist";
        if (!options.AllowMissingSettings) {
            throw HostError("settings file " + settingsPath.string() + why +
                            " (choose one with --settings, or run on the module's defaults with "
                            "--allow-missing-settings)");
        }
        std::cerr << "cloth-host: settings file " << settingsPath.string() << why
                  << "; going on with the module's defaults\n";
    }
    // The module's settings reader takes the path as it is, so hand it an
    // absolute one: what the user typed, from where the user typed it.
    ClothSettings settings{};
    module.LoadSettings(settingsFound ? fs::absolute(settingsPath) : fs::path(), settings);
    std::string methodSource = settingsFound ? "from the settings file" : "the module's default";
    if (!options.Method.empty()) {
        // A host may change the record between loading and stepping.
        settings.Method = options.Method == "heun"  ? IntegrationHeun
                          : options.Method == "rk4" ? IntegrationRungeKutta4
                                                    : IntegrationSemiImplicitEuler;
        methodSource = "from --method";
    }

    // The host's records.
    SceneSetup setup = BuildScene(*scene, countI, countJ);
    ParticleArray particles(setup.Start.size());
    for (std::size_t p = 0; p < setup.Start.size(); ++p) {
        particles[p].Pos = setup.Start[p];
    }
    for (const std::int32_t pin : setup.Pinned) {
        particles[static_cast<std::size_t>(pin)].Pinned = 1;
    }
    const LinkStorage links(particles, setup.Springs);
    GridRecord grid(scene->Kind, countI, countJ);

    OutputFolder output{fs::path(options.Out)};

    const std::vector<std::int64_t> frameSteps = FrameSteps(steps, options.Every);
    const std::vector<std::size_t> contact = ContactSelection(frameSteps.size());
    const int digits = std::max(5, static_cast<int>(std::to_string(steps).size()));
    std::vector<RenderFrame> rendered;
    std::size_t nextFrame = 0;
    std::size_t nextContact = 0;
    const auto writeFrame = [&](std::int64_t step) {
        module.WriteGrid(grid, particles);
        std::vector<Dbl3D> points = grid.Points();
        MeshFrame mesh;
        mesh.Object = scene->Name;
        mesh.Comment = "Cloth " + scene->Name + ", step " + std::to_string(step) +
                       " (t = " + Shortest(static_cast<double>(step) * TimeStep) + " s), " +
                       MethodName(settings.Method);
        mesh.CountI = countI;
        mesh.CountJ = countJ;
        mesh.Points = &points;
        WriteObj(output.Stage(FrameName(scene->Name, step, digits)), mesh);
        if (nextContact < contact.size() && contact[nextContact] == nextFrame) {
            RenderFrame frame;
            frame.Step = step;
            frame.Points = std::move(points);
            for (const std::int32_t pin : setup.Pinned) {
                frame.Pins.push_back(particles[static_cast<std::size_t>(pin)].Pos);
            }
            rendered.push_back(std::move(frame));
            ++nextContact;
        }
        ++nextFrame;
    };

    Progress progress(steps, std::cerr, Progress::IsTerminal(STDERR_FILENO));
    std::chrono::steady_clock::duration stepping{};
    writeFrame(0);
    for (std::int64_t step = 1; step <= steps; ++step) {
        if (Interrupted != 0) {
            progress.Finish();
            std::cerr << "cloth-host: interrupted at step " << (step - 1) << "; nothing written\n";
            return ExitInterrupted; // the output folder takes back what was staged
        }
        const auto before = std::chrono::steady_clock::now();
        module.Step(particles, settings);
        stepping += std::chrono::steady_clock::now() - before;
        if (nextFrame < frameSteps.size() && frameSteps[nextFrame] == step) {
            writeFrame(step);
        }
        progress.Update(step);
    }
    progress.Finish();

    RenderJob job;
    job.CountI = countI;
    job.CountJ = countJ;
    job.TimeStep = TimeStep;
    job.Title = scene->Name + " " + std::to_string(countI) + " x " + std::to_string(countJ) + ", " +
                MethodName(settings.Method) + ", K0 " + Shortest(settings.K0) + ", K1 " + Shortest(settings.K1) +
                ", C " + Shortest(settings.C);
    const std::string pictureName = scene->Name + ".png";
    const std::string sheetName = scene->Name + "-frames.png";
    WritePicture(output.Stage(pictureName), job, rendered, rendered.back());
    WriteContactSheet(output.Stage(sheetName), job, rendered);
    ReleaseRenderCaches();
    output.Commit();

    const std::size_t pinned = setup.Pinned.size();
    const double seconds = std::chrono::duration<double>(stepping).count();
    const fs::path &folder = output.Folder();
    const std::string rate =
        seconds > 0.0 ? Grouped(static_cast<std::int64_t>(static_cast<double>(steps) / seconds)) : "-";
    std::cout << "cloth-host: " << scene->Name << " (" << countI << " x " << countJ << " grid): " << scene->Description
              << "\n  module     " << module.Path().string() << " (\"" << module.Identity() << "\")"
              << "\n  settings   " << (settingsFound ? settingsPath.string() : "(none, module defaults)") << ": K0 "
              << Shortest(settings.K0) << ", K1 " << Shortest(settings.K1) << ", C " << Shortest(settings.C) << ", T0 "
              << settings.T0 << "; method " << MethodName(settings.Method) << ", " << methodSource << "\n  particles  "
              << Grouped(static_cast<std::int64_t>(particles.Size())) << ", " << pinned << " pinned"
              << "\n  links      " << Grouped(static_cast<std::int64_t>(links.Count()))
              << " (each spring stored at both of its ends)"
              << "\n  steps      " << Grouped(steps) << " (" << Shortest(static_cast<double>(steps) * TimeStep)
              << " s of model time) in " << FixedDecimals(seconds, 2) << " s, " << rate << " steps per second"
              << "\n  meshes     " << frameSteps.size() << " OBJ files, "
              << Shown(folder, FrameName(scene->Name, frameSteps.front(), digits)) << " ... "
              << Shown(folder, FrameName(scene->Name, frameSteps.back(), digits)) << "\n  pictures   "
              << Shown(folder, pictureName) << " (last frame), " << Shown(folder, sheetName) << " (" << rendered.size()
              << " frames over time)\n";
    return 0;
}

int Main(int argc, char **argv)
{
    Options options;
    CLI::App app{"cloth-host: loads the Cloth plug-in (Cloth.kzm) like a host, simulates a scene and writes\n"
                 "OBJ meshes of the cloth over time and PNG pictures of it.",
                 "cloth-host"};
    app.get_formatter()->column_width(34);
    // An option given twice takes its last value, so a command can be
    // extended without editing it.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> sceneNames;
    std::string sceneHelp = "scene to simulate, one per grid kind:";
    std::string sizeHelp = "grid points CIxCJ (CJ at most 257); default per scene:";
    for (const SceneInfo &scene : AllScenes()) {
        sceneNames.push_back(scene.Name);
        sceneHelp += "\n  " + scene.Name + ": " + scene.Description;
        sizeHelp += (sceneNames.size() > 1 ? ", " : " ") + scene.Name + " " + std::to_string(scene.DefaultI) + "x" +
                    std::to_string(scene.DefaultJ);
    }

    app.add_option("--scene", options.Scene, sceneHelp)->check(CLI::IsMember(sceneNames))->capture_default_str();
    app.add_option("--size", options.Size, sizeHelp)->type_name("CIxCJ")->default_str("per scene");
    app.add_option("--steps", options.Steps, "time steps of 0.005 s to simulate")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{100'000'000}))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--every", options.Every, "write an OBJ frame every N steps (and the first and last)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{100'000'000}))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--method", options.Method, "integration method, overriding the settings file: euler, heun or rk4")
        ->check(CLI::IsMember({"euler", "heun", "rk4"}))
        ->default_str("from the settings file");
    app.add_option("--out", options.Out, "folder for the OBJ and PNG files (created if missing)")
        ->type_name("DIR")
        ->capture_default_str();
    app.add_option("--module", options.Module, "the plug-in module to load")
        ->type_name("PATH")
        ->default_str("Cloth.kzm beside cloth-host");
    app.add_option("--settings", options.Settings, "settings file ([Setup] section) for PluginExecQX71")
        ->type_name("FILE")
        ->default_str("scenes/cloth.ini beside cloth-host");
    app.add_flag("--allow-missing-settings", options.AllowMissingSettings,
                 "if the settings file does not exist, warn and go on with the module's defaults");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error); // --help lands here too, with exit code 0
    }

    // An interruption stops the stepping cleanly, so that staged files are
    // taken back instead of left half-written.
    for (const int signal : {SIGINT, SIGTERM}) {
        if (std::signal(signal, OnInterrupt) == SIG_ERR) {
            std::cerr << "cloth-host: cannot catch signal " << signal << "; stopping then may leave "
                      << ".cloth-host-* in the output folder\n";
        }
    }
    return Run(options);
}

} // namespace
} // namespace clothhost

int main(int argc, char **argv)
{
    try {
        return clothhost::Main(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << "cloth-host: error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "cloth-host: error: unexpected failure\n";
    }
    return clothhost::ExitFailure;
}
