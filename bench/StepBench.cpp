// SPDX-License-Identifier: MIT
// The cloth step on square sheets, every method: the module Cloth.kzm,
// loaded by path and called through PluginExecQX72 exactly as a host calls
// it, against the straightforward reference step, timed in the same run. A
// summary after the runs gives, for each sheet and method, both times per
// link evaluation, the speed-up, and how far the module is from the per-link
// arithmetic limit measured in the same run (at the best vector width the
// processor has), the peak memory of the process against the host data it
// worked on, how the throughput grows when several host threads each step a
// cloth of their own, and, for every method on the 256 x 256 sheet, the
// path that the module chooses beside the fastest of the paths that this
// processor runs, each forced with CLOTH_SIMD.
#include "Arithmetic.h"
#include "HostModule.h"
#include "ReferenceStep.h"
#include "Sheet.h"
#include "TempFiles.h"

#include "dynamics/PathChoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/resource.h>

namespace clothbench {

namespace {

constexpr std::int32_t Sides[] = {64, 256, 1024};

struct Method {
    const char *Name;
    std::int32_t Value;       ///< ClothSettings::Method
    std::int32_t Evaluations; ///< force evaluations per free particle and step
};
constexpr Method Methods[] = {{"Euler", 0, 1}, {"Heun", 1, 2}, {"RungeKutta4", 2, 4}};

// Stiffness settings. The settings file's defaults have K0 = K1 = 5, which
// lets the module skip the choice between them; the 256 x 256 sheet is also
// run with K1 different, where every spring makes that choice.
struct Stiffness {
    const char *Name; ///< empty for the defaults
    double K0;
    double K1;
};
constexpr Stiffness Defaults{"", 5.0, 5.0};
constexpr Stiffness Distinct{"K1=2.5", 5.0, 2.5};

// One sheet, method and stiffness: run by the reference and by the module.
struct Case {
    std::int32_t Side;
    const Method *Integration;
    const Stiffness *Springs;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (std::int32_t side : Sides) {
        for (const Method &method : Methods) {
            cases.push_back({side, &method, &Defaults});
        }
        if (side == 256) {
            for (const Method &method : Methods) {
                cases.push_back({side, &method, &Distinct});
            }
        }
    }
    return cases;
}

enum class Step { Reference, Module };

// One sheet lives at a time, so the process holds one host's data at most.
std::unique_ptr<Sheet> current;
std::size_t largestHostBytes = 0;
// Springs per force evaluation of a free particle, by side.
std::map<std::int32_t, double> linksPerEvaluation;

Sheet &SheetOfSide(std::int32_t side)
{
    if (!current || current->Side() != side) {
        current.reset(); // free the old sheet before building the new one
        current = std::make_unique<Sheet>(side);
        largestHostBytes = std::max(largestHostBytes, current->HostBytes());
        linksPerEvaluation[side] =
            static_cast<double>(current->FreeLinks()) / static_cast<double>(current->FreeParticles());
    }
    return *current;
}

ClothSettings Settings(const Case &c)
{
    ClothSettings settings{};
    settings.K0 = c.Springs->K0;
    settings.K1 = c.Springs->K1;
    settings.C = 1.0; // the default
    settings.T0 = 500;
    settings.Method = c.Integration->Value;
    return settings;
}

// Each iteration steps the freshly perturbed sheet once, with the reference
// or with a module's PluginExecQX72; putting it back is not timed.
void StepSheetWith(benchmark::State &state, const Case &c, PluginExecQX72Fn moduleStep)
{
    Sheet &sheet = SheetOfSide(c.Side);
    const ClothSettings settings = Settings(c);
    std::uint64_t draw = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.Reset(++draw);
        state.ResumeTiming();
        if (moduleStep != nullptr) {
            moduleStep(nullptr, sheet.Variable(), &settings);
        } else {
            clothref::LiteralReferenceStep(sheet.First(), sheet.Count(), settings);
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerParticleCounter] = TimePer(sheet.Count());
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(sheet.FreeLinks() * c.Integration->Evaluations));
}

void StepSheet(benchmark::State &state, Step step, const Case &c)
{
    StepSheetWith(state, c, step == Step::Module ? clothtest::HostModule::Shared().Step : nullptr);
}

// The sheet on which every path is timed, forced.
constexpr std::int32_t PathsSide = 256;

// Cloth.kzm once more for each path, forced as a host forces it: CLOTH_SIMD
// naming the path while the module loads. The module reads it then, and a
// loader maps one file once per process, so each path gets a copy of the
// file of its own.
PluginExecQX72Fn ForcedStep(cloth::SimdPath path)
{
    static const clothtest::TempFolder folder;
    static std::map<cloth::SimdPath, std::unique_ptr<hostkit::Module>> modules;
    std::unique_ptr<hostkit::Module> &module = modules[path];
    if (!module) {
        const std::string name = cloth::PathName(path);
        const std::filesystem::path copy = folder.Path() / ("Cloth-" + name + ".kzm");
        std::filesystem::copy_file(clothtest::HostModule::DefaultPath(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        const char *request = std::getenv("CLOTH_SIMD");
        const std::string before = request != nullptr ? request : "";
        setenv("CLOTH_SIMD", name.c_str(), 1);
        module = std::make_unique<hostkit::Module>(copy.string());
        if (request != nullptr) {
            setenv("CLOTH_SIMD", before.c_str(), 1);
        } else {
            unsetenv("CLOTH_SIMD");
        }
    }
    return module->Step;
}

// The paths that this processor runs, narrowest first.
std::vector<cloth::SimdPath> RunnablePaths()
{
    std::vector<cloth::SimdPath> paths;
    const unsigned supported = cloth::SupportedPaths();
    for (int path = 0; path < cloth::SimdPathCount; ++path) {
        if (((supported >> path) & 1U) != 0) {
            paths.push_back(static_cast<cloth::SimdPath>(path));
        }
    }
    return paths;
}

std::string PathStepName(cloth::SimdPath path, const Method &method)
{
    return std::string("Step/Path/") + cloth::PathName(path) + "/" + method.Name + "/" + std::to_string(PathsSide);
}

// The memory traffic of one step without its arithmetic, as a host-side
// loop: every free particle reads its record, its links and its neighbours'
// Pos and writes NewPos and NewVel, pinned ones copy Pos, then every
// particle is committed. Only additions, so the time is what moving the data
// costs; no step can take less on the same sheet.
void MoveStepData(ClothParticle *first, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        ClothParticle &p = first[i];
        if (p.Pinned != 0) {
            p.NewPos = p.Pos;
            continue;
        }
        Dbl3D sum = p.Vel;
        for (std::int32_t k = 0; k < p.LinkCount; ++k) {
            const SpringLink &link = p.Links[k];
            if (static_cast<std::uint32_t>(link.Index) < static_cast<std::uint32_t>(count)) {
                const Dbl3D &n = first[link.Index].Pos;
                sum = {sum.X + (n.X + link.RestLength), sum.Y + n.Y, sum.Z + n.Z};
            }
        }
        p.NewVel = sum;
        p.NewPos = {p.Pos.X + sum.X, p.Pos.Y + sum.Y, p.Pos.Z + sum.Z};
    }
    for (std::int32_t i = 0; i < count; ++i) {
        ClothParticle &p = first[i];
        p.Pos = p.NewPos;
        p.Vel = p.NewVel;
        p.NewPos = {0, 0, 0};
        p.NewVel = {0, 0, 0};
    }
}

std::string TrafficName(std::int32_t side)
{
    return "Step/Traffic/" + std::to_string(side);
}

void MoveSheetData(benchmark::State &state, std::int32_t side)
{
    Sheet &sheet = SheetOfSide(side);
    std::uint64_t draw = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.Reset(++draw);
        state.ResumeTiming();
        MoveStepData(sheet.First(), sheet.Count());
        benchmark::ClobberMemory();
    }
    state.counters[PerParticleCounter] = TimePer(sheet.Count());
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(sheet.FreeLinks()));
}

// Host threads stepping a 256 x 256 cloth each, all at once: the module is
// reentrant, so a host may scale this way. Each thread builds its own sheet
// and steps it again and again (the acceleration cap keeps it finite).
constexpr std::int32_t ThreadsSide = 256;

std::string ThreadsName(const Method &method)
{
    return std::string("Threads/") + method.Name + "/" + std::to_string(ThreadsSide);
}

std::vector<int> ThreadCounts()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> counts = {1, 2, 4};
    if (cores > 4) {
        counts.push_back(cores);
    }
    return counts;
}

// Link evaluations of one step of the threads' sheet, by method.
std::map<std::string, double> threadsLinksPerStep;

void StepOwnSheet(benchmark::State &state, const Method &method)
{
    if (state.thread_index() == 0) {
        current.reset(); // the peak memory counts the threads' sheets, not another one beside them
    }
    Sheet sheet(ThreadsSide);
    const ClothSettings settings = Settings({ThreadsSide, &method, &Defaults});
    const PluginExecQX72Fn moduleStep = clothtest::HostModule::Shared().Step;
    for (auto _ : state) {
        moduleStep(nullptr, sheet.Variable(), &settings);
        benchmark::ClobberMemory();
    }
    if (state.thread_index() == 0) {
        threadsLinksPerStep[method.Name] = static_cast<double>(sheet.FreeLinks() * method.Evaluations);
    }
}

// The data pass of MoveStepData on each thread's own sheet, all at once:
// how far moving the step's data alone scales with host threads. Where it
// stops gaining, so must a step that has little arithmetic per byte. The
// sums grow from step to step (to infinity in the end): additions of
// infinities and NaN cost the same as any other here.
const std::string ThreadsTrafficName = "Threads/Traffic/" + std::to_string(ThreadsSide);
// Bytes of host data of the threads' sheet, and of its particle records.
double threadsHostBytes = 0;
double threadsParticleBytes = 0;

void MoveOwnSheetData(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        current.reset();
    }
    Sheet sheet(ThreadsSide);
    for (auto _ : state) {
        MoveStepData(sheet.First(), sheet.Count());
        benchmark::ClobberMemory();
    }
    if (state.thread_index() == 0) {
        threadsHostBytes = static_cast<double>(sheet.HostBytes());
        threadsParticleBytes = static_cast<double>(sheet.Count()) * sizeof(ClothParticle);
    }
}

// The path that Cloth.kzm takes here: the module's own choice, linked in,
// from CLOTH_SIMD and this processor as the module finds them when it loads.
const char *ModulePath()
{
    return cloth::PathName(cloth::ChosenPath());
}

std::string StepName(Step step, const Case &c)
{
    std::string name = std::string("Step/") + (step == Step::Module ? "Module/" : "Reference/") + c.Integration->Name +
                       "/" + std::to_string(c.Side);
    if (c.Springs->Name[0] != '\0') {
        name += std::string("/") + c.Springs->Name;
    }
    return name;
}

// The console output as usual, and the per-link and per-particle times kept
// for the summary: the fastest of the repetitions when there are several,
// else the fastest of the runs seen. On a machine shared with other work a
// run can only be slowed down, never sped up, so the fastest run is the one
// that shows what the code does; the reference and the limits are taken the
// same way.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.threads > 0 && run.run_name.function_name.rfind("Threads/", 0) == 0 &&
                (run.run_type != Run::RT_Aggregate || run.aggregate_name == FastestName)) {
                // Wall time per step of all threads together, in seconds.
                const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                double &best = threadSeconds_[run.run_name.function_name + "#" + std::to_string(run.threads)];
                best = (best > 0 && best < seconds) ? best : seconds;
            }
            for (const char *counter : {PerLinkCounter, PerParticleCounter, PerEvaluationCounter}) {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end()) {
                    continue;
                }
                Samples &samples = samples_[run.run_name.function_name + "#" + counter];
                if (run.run_type != Run::RT_Aggregate) {
                    samples.Runs.push_back(found->second.value);
                } else if (run.aggregate_name == FastestName) {
                    samples.Fastest = found->second.value;
                }
            }
        }
    }

    void Finalize() override
    {
        benchmark::ConsoleReporter::Finalize();
        PrintSummary(GetOutputStream());
    }

private:
    struct Samples {
        std::vector<double> Runs;
        double Fastest = -1;
    };

    // Nanoseconds per unit of a counter of a benchmark, or a negative value
    // if it did not run.
    double Nanoseconds(const std::string &name, const char *counter) const
    {
        const auto found = samples_.find(name + "#" + counter);
        if (found == samples_.end()) {
            return -1;
        }
        const Samples &s = found->second;
        if (s.Fastest >= 0) {
            return s.Fastest * 1e9;
        }
        if (s.Runs.empty()) {
            return -1;
        }
        return *std::min_element(s.Runs.begin(), s.Runs.end()) * 1e9;
    }

    // The table in Markdown, so that it can go into a document as it is.
    //
    // The floor of a sheet and method is the larger of two bounds that no
    // exact step escapes on this machine: the divider's work per link
    // evaluation (a link's square root and three divisions, plus the
    // evaluation's own share of mass, length and cap), and the time it takes
    // just to move the step's data. The best speed-up any exact step can
    // reach here is the reference's time over that floor.
    void PrintSummary(std::ostream &out) const
    {
        // The limit is the fastest width's; the rest of an evaluation is
        // taken at that width too.
        double limit = -1;
        double finish = -1;
        double sse2Limit = -1;
        std::string best;
        std::ostringstream limits;
        for (const Width &width : Widths()) {
            const double link = Nanoseconds(LimitName(width), PerLinkCounter);
            limits << (limits.tellp() > 0 ? ", " : "") << width.Name << " "
                   << (width.Present ? (link >= 0 ? Fixed(link, 2) + " ns" : std::string("not run"))
                                     : std::string("not on this processor"));
            if (link < 0) {
                continue;
            }
            if (std::strcmp(width.Name, "SSE2") == 0) {
                sse2Limit = link;
            }
            if (limit < 0 || link < limit) {
                limit = link;
                finish = Nanoseconds(FinishName(width), PerEvaluationCounter);
                best = width.Name;
            }
        }
        // Where the divider gains from width (the best limit at most 0.6
        // times the SSE2 one), the goals are higher.
        const bool wide = limit > 0 && sse2Limit > 0 && limit <= 0.6 * sse2Limit;
        const char *request = std::getenv("CLOTH_SIMD");
        out << "\nSummary (CPU time; the fastest of the repetitions)\n\n"
            << "Per-link arithmetic limit (1 square root + 3 divisions): " << limits.str() << "; the limit is " << best
            << " (" << Fixed(limit, 2) << " ns). The rest of an evaluation (mass, length, cap: 1 square "
            << "root + 6 divisions) at " << best << ": " << Fixed(finish, 2) << " ns.\n"
            << "The module runs its " << ModulePath() << " path (CLOTH_SIMD "
            << (request != nullptr ? request : "unset") << ").\n\n"
            << "| sheet | method | reference ns/link | module ns/link | speed-up | module / limit | module ns/particle "
               "| floor ns/link | best possible speed-up |\n"
            << "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
        std::ostringstream verdicts;
        for (const Case &c : Cases()) {
            const std::string module = StepName(Step::Module, c);
            const double referenceLink = Nanoseconds(StepName(Step::Reference, c), PerLinkCounter);
            const double moduleLink = Nanoseconds(module, PerLinkCounter);
            if (referenceLink < 0 || moduleLink < 0) {
                continue;
            }
            const double speedUp = referenceLink / moduleLink;
            const double toLimit = limit > 0 ? moduleLink / limit : 0.0;
            const double floor = Floor(c, limit, finish);
            const double bestSpeedUp = floor > 0 ? referenceLink / floor : 0.0;
            std::string sheet = std::to_string(c.Side) + " x " + std::to_string(c.Side);
            if (c.Springs->Name[0] != '\0') {
                sheet += std::string(", ") + c.Springs->Name;
            }
            out << "| " << sheet << " | " << c.Integration->Name << " | " << Fixed(referenceLink, 2) << " | "
                << Fixed(moduleLink, 2) << " | " << Fixed(speedUp, 2) << "x | " << Fixed(toLimit, 2) << " | "
                << Fixed(Nanoseconds(module, PerParticleCounter), 1) << " | "
                << (floor > 0 ? Fixed(floor, 2) : std::string("-")) << " | "
                << (bestSpeedUp > 0 ? Fixed(bestSpeedUp, 2) + "x" : std::string("-")) << " |\n";
            // The goals, with the default settings (K1 != K0 is shown for
            // comparison). Where the divider gains from width: on the 256 x
            // 256 sheet 6, 7 and 8 times faster than the reference (Euler,
            // Heun, Runge-Kutta), Heun and Runge-Kutta within 2.5 times the
            // limit; on the largest 4.5, 5 and 6 times. Elsewhere: 4 times
            // and within 1.5 times the limit, and 3 times.
            if ((c.Side == 256 || c.Side == 1024) && c.Springs == &Defaults) {
                const int m = c.Integration->Value;
                const double wanted =
                    wide ? (c.Side == 256 ? 6.0 + m : (m == 0 ? 4.5 : 4.0 + m)) : (c.Side == 256 ? 4.0 : 3.0);
                const double near = c.Side != 256 ? 0.0 : wide ? (m == 0 ? 0.0 : 2.5) : 1.5;
                const bool fast = speedUp >= wanted;
                const bool close = near == 0.0 || (limit > 0 && toLimit <= near);
                verdicts << (fast && close ? "met    " : "MISSED ") << sheet << " " << c.Integration->Name
                         << ": speed-up " << Fixed(speedUp, 2) << "x (goal " << Fixed(wanted, 1) << "x";
                if (bestSpeedUp > 0) {
                    verdicts << "; at most " << Fixed(bestSpeedUp, 2) << "x possible here";
                }
                verdicts << ")";
                if (near > 0) {
                    verdicts << ", " << Fixed(toLimit, 2) << " times the limit (goal " << Fixed(near, 1) << ")";
                }
                verdicts << "\n";
            }
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto peak = static_cast<double>(usage.ru_maxrss) * 1024.0; // kilobytes on Linux
        const auto host = static_cast<double>(largestHostBytes);
        constexpr double MiB = 1024.0 * 1024.0;
        out << "\nPeak RSS " << Fixed(peak / MiB, 1) << " MiB; host data of the largest sheet " << Fixed(host / MiB, 1)
            << " MiB (particles and links); RSS / host data " << Fixed(host > 0 ? peak / host : 0.0, 3) << "\n\n";
        PrintThreads(out, verdicts);
        PrintPaths(out, verdicts);
        out << verdicts.str();
    }

    // Every path that the processor runs, each forced in a module of its
    // own, beside the one that the module chooses by itself: the choice
    // should be the fastest, or within 3 % of it (the goal, where CLOTH_SIMD
    // leaves the choice to the module). Cloth.kzm as loaded runs the chosen
    // path too, so the chosen path's time is the faster of its two runs.
    void PrintPaths(std::ostream &out, std::ostringstream &verdicts) const
    {
        const std::vector<cloth::SimdPath> paths = RunnablePaths();
        const cloth::SimdPath chosen = cloth::ChosenPath();
        const char *request = std::getenv("CLOTH_SIMD");
        std::ostringstream table;
        table << "| method |";
        for (const cloth::SimdPath path : paths) {
            table << " " << cloth::PathName(path) << " forced |";
        }
        table << " module as loaded | chosen | fastest | chosen / fastest |\n|---|";
        for (std::size_t k = 0; k < paths.size(); ++k) {
            table << "---:|";
        }
        table << "---:|---|---|---:|\n";
        bool any = false;
        for (const Method &method : Methods) {
            const double loaded = Nanoseconds(StepName(Step::Module, {PathsSide, &method, &Defaults}), PerLinkCounter);
            double fastest = -1;
            double mine = -1;
            cloth::SimdPath best = chosen;
            table << "| " << method.Name << " |";
            for (const cloth::SimdPath path : paths) {
                const double forced = Nanoseconds(PathStepName(path, method), PerLinkCounter);
                table << " " << (forced >= 0 ? Fixed(forced, 2) : std::string("-")) << " |";
                double link = forced;
                if (path == chosen) {
                    link = (loaded >= 0 && (forced < 0 || loaded < forced)) ? loaded : forced;
                    mine = link;
                }
                if (link >= 0 && (fastest < 0 || link < fastest)) {
                    fastest = link;
                    best = path;
                }
            }
            table << " " << (loaded >= 0 ? Fixed(loaded, 2) : std::string("-")) << " |";
            if (fastest < 0 || mine < 0) {
                table << " " << cloth::PathName(chosen) << " | - | - |\n";
                continue;
            }
            any = true;
            const double ratio = mine / fastest;
            table << " " << cloth::PathName(chosen) << " " << Fixed(mine, 2) << " | " << cloth::PathName(best) << " "
                  << Fixed(fastest, 2) << " | " << Fixed(ratio, 3) << " |\n";
            if (request == nullptr) {
                verdicts << (ratio <= 1.03 ? "met    " : "MISSED ") << PathsSide << " x " << PathsSide << " "
                         << method.Name << ": the chosen path " << cloth::PathName(chosen) << " takes "
                         << Fixed(ratio, 3) << " times the fastest, " << cloth::PathName(best) << " (goal 1.030)\n";
            }
        }
        if (!any) {
            return;
        }
        out << "Paths on the " << PathsSide << " x " << PathsSide
            << " sheet, ns per link evaluation: each path forced with CLOTH_SIMD in a copy of the module of its "
               "own, and Cloth.kzm as loaded, which chooses "
            << cloth::PathName(chosen) << " here (CLOTH_SIMD " << (request != nullptr ? request : "unset")
            << "); the chosen path's time is the faster of its forced copy and the module as loaded:\n\n"
            << table.str() << "\n";
    }

    // Host threads each stepping a 256 x 256 cloth of their own: link
    // evaluations per second of all threads together (wall time), and the
    // gain over one thread. The goal: at the core count at least 0.75 times
    // the thread count.
    void PrintThreads(std::ostream &out, std::ostringstream &verdicts) const
    {
        const std::vector<int> counts = ThreadCounts();
        out << "Host threads, each stepping its own " << ThreadsSide << " x " << ThreadsSide
            << " cloth (wall time; link evaluations per second of all threads together, and the gain over one "
               "thread):\n\n| method |";
        for (int n : counts) {
            out << " " << n << (n == 1 ? " thread" : " threads") << " |";
        }
        out << "\n|---|";
        for (std::size_t k = 0; k < counts.size(); ++k) {
            out << "---:|";
        }
        out << "\n";
        for (const Method &method : Methods) {
            const auto links = threadsLinksPerStep.find(method.Name);
            const auto one = threadSeconds_.find(ThreadsName(method) + "#1");
            if (links == threadsLinksPerStep.end() || one == threadSeconds_.end()) {
                continue;
            }
            out << "| " << method.Name << " |";
            for (int n : counts) {
                const auto found = threadSeconds_.find(ThreadsName(method) + "#" + std::to_string(n));
                if (found == threadSeconds_.end()) {
                    out << " - |";
                    continue;
                }
                const double gain = one->second / found->second;
                out << " " << Fixed(links->second / found->second / 1e9, 2) << " G/s (" << Fixed(gain, 2) << "x) |";
                if (n == counts.back() && n > 1) {
                    const double wanted = 0.75 * n;
                    verdicts << (gain >= wanted ? "met    " : "MISSED ") << n << " threads, " << method.Name << ": "
                             << Fixed(gain, 2) << " times one thread (goal " << Fixed(wanted, 2) << ")\n";
                }
            }
            out << "\n";
        }
        PrintThreadsMemory(out);
        out << "\n";
    }

    // What the threads move: every step reads at least its sheet's particles
    // and links once and writes its particle records once, so steps per
    // second times those bytes is a lower bound on the memory traffic of
    // all threads together. Beside it, the data pass alone (no arithmetic)
    // in as many threads: where it gains less from more threads than one
    // thread's cache-resident run suggests, memory is what stops the step.
    void PrintThreadsMemory(std::ostream &out) const
    {
        if (threadsHostBytes <= 0) {
            return;
        }
        const double bytesPerStep = threadsHostBytes + threadsParticleBytes;
        out << "\nMemory traffic of the threads (at least the sheet's " << Fixed(threadsHostBytes / 1e6, 1)
            << " MB of particles and links read and its " << Fixed(threadsParticleBytes / 1e6, 1)
            << " MB of particles written per step), GB/s of all threads together:\n\n| step |";
        const std::vector<int> counts = ThreadCounts();
        for (int n : counts) {
            out << " " << n << (n == 1 ? " thread" : " threads") << " |";
        }
        out << "\n|---|";
        for (std::size_t k = 0; k < counts.size(); ++k) {
            out << "---:|";
        }
        out << "\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Method &method : Methods) {
            rows.emplace_back(method.Name, ThreadsName(method));
        }
        rows.emplace_back("data pass alone", ThreadsTrafficName);
        for (const auto &[label, name] : rows) {
            const auto one = threadSeconds_.find(name + "#1");
            if (one == threadSeconds_.end()) {
                continue;
            }
            out << "| " << label << " |";
            for (int n : counts) {
                const auto found = threadSeconds_.find(name + "#" + std::to_string(n));
                if (found == threadSeconds_.end()) {
                    out << " - |";
                    continue;
                }
                out << " " << Fixed(bytesPerStep / found->second / 1e9, 1) << " GB/s ("
                    << Fixed(one->second / found->second, 2) << "x) |";
            }
            out << "\n";
        }
        out << "\n";
    }

    // The floor of a case in ns per link evaluation, or a negative value
    // when a benchmark it needs did not run.
    double Floor(const Case &c, double limit, double finish) const
    {
        const auto links = linksPerEvaluation.find(c.Side);
        const double traffic = Nanoseconds(TrafficName(c.Side), PerLinkCounter);
        if (limit < 0 || finish < 0 || traffic < 0 || links == linksPerEvaluation.end()) {
            return -1;
        }
        const double divider = limit + (finish / links->second);
        return std::max(divider, traffic / c.Integration->Evaluations);
    }

    static std::string Fixed(double value, int digits)
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision(digits) << value;
        return text.str();
    }

    std::map<std::string, Samples> samples_;
    std::map<std::string, double> threadSeconds_; ///< wall seconds per step of all threads, by name#threads
};

} // namespace

} // namespace clothbench

int main(int argc, char **argv)
{
    // Sheets are built and freed as the runs go; a fixed threshold keeps
    // glibc from raising it after the first large free, so every large block
    // is mapped and unmapped and freed sheets do not stay in the peak RSS.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    using namespace clothbench;
    RegisterArithmeticBenchmarks();
    // Sheet by sheet, so that each sheet is built once and freed before the
    // next (unless the runs are interleaved).
    for (std::int32_t side : Sides) {
        WithFastest(benchmark::RegisterBenchmark(TrafficName(side).c_str(), [side](benchmark::State &state) {
            MoveSheetData(state, side);
        }))->Unit(benchmark::kMillisecond);
    }
    static const std::vector<Case> cases = Cases();
    for (const Case &c : cases) {
        for (Step step : {Step::Reference, Step::Module}) {
            WithFastest(benchmark::RegisterBenchmark(StepName(step, c).c_str(), [step, &c](benchmark::State &state) {
                StepSheet(state, step, c);
            }))->Unit(benchmark::kMillisecond);
        }
        if (c.Side != PathsSide || c.Springs != &Defaults) {
            continue;
        }
        for (const cloth::SimdPath path : RunnablePaths()) {
            WithFastest(benchmark::RegisterBenchmark(
                            PathStepName(path, *c.Integration).c_str(),
                            [path, &c](benchmark::State &state) { StepSheetWith(state, c, ForcedStep(path)); }))
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Method &method : Methods) {
        benchmark::internal::Benchmark *threads = WithFastest(benchmark::RegisterBenchmark(
            ThreadsName(method).c_str(), [&method](benchmark::State &state) { StepOwnSheet(state, method); }));
        for (int n : ThreadCounts()) {
            threads->Threads(n);
        }
        threads->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::internal::Benchmark *traffic = WithFastest(benchmark::RegisterBenchmark(
        ThreadsTrafficName.c_str(), [](benchmark::State &state) { MoveOwnSheetData(state); }));
    for (int n : ThreadCounts()) {
        traffic->Threads(n);
    }
    traffic->UseRealTime()->Unit(benchmark::kMillisecond);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
