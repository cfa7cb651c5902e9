// The cloth step on square sheets, every method: the module Cloth.kzm,
// loaded by path and called through PluginExecQX72 exactly as a host calls
// it, against the straightforward reference step, timed in the same run. A
// summary after the runs gives, for each sheet and method, both times per
// link evaluation, the speed-up, and how far the module is from the per-link
// arithmetic limit measured in the same run, and the peak memory of the
// process against the host data it worked on.
#include "Arithmetic.h"
#include "HostModule.h"
#include "ReferenceStep.h"
#include "Sheet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

// Each iteration steps the freshly perturbed sheet once; putting it back
// is not timed.
void StepSheet(benchmark::State &state, Step step, const Case &c)
{
    Sheet &sheet = SheetOfSide(c.Side);
    const ClothSettings settings = Settings(c);
    const PluginExecQX72Fn moduleStep = clothtest::HostModule::Shared().Step;
    std::uint64_t draw = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.Reset(++draw);
        state.ResumeTiming();
        if (step == Step::Module) {
            moduleStep(nullptr, sheet.Variable(), &settings);
        } else {
            clothref::ReferenceStep(sheet.First(), sheet.Count(), settings);
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerParticleCounter] = TimePer(sheet.Count());
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(sheet.FreeLinks() * c.Integration->Evaluations));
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
        const double limit = Nanoseconds(LimitSse2Name, PerLinkCounter);
        const double finish = Nanoseconds(FinishSse2Name, PerEvaluationCounter);
        out << "\nSummary (CPU time; the fastest of the repetitions)\n\n"
            << "Per-link arithmetic limit (1 square root + 3 divisions): scalar "
            << Fixed(Nanoseconds(LimitScalarName, PerLinkCounter), 2) << " ns, SSE2 " << Fixed(limit, 2)
            << " ns; the rest of an evaluation (mass, length, cap: 1 square root + 6 divisions), SSE2 "
            << Fixed(finish, 2) << " ns\n\n"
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
            const double best = floor > 0 ? referenceLink / floor : 0.0;
            std::string sheet = std::to_string(c.Side) + " x " + std::to_string(c.Side);
            if (c.Springs->Name[0] != '\0') {
                sheet += std::string(", ") + c.Springs->Name;
            }
            out << "| " << sheet << " | " << c.Integration->Name << " | " << Fixed(referenceLink, 2) << " | "
                << Fixed(moduleLink, 2) << " | " << Fixed(speedUp, 2) << "x | " << Fixed(toLimit, 2) << " | "
                << Fixed(Nanoseconds(module, PerParticleCounter), 1) << " | "
                << (floor > 0 ? Fixed(floor, 2) : std::string("-")) << " | "
                << (best > 0 ? Fixed(best, 2) + "x" : std::string("-")) << " |\n";
            // The goals, with the default settings: on the 256 x 256 sheet 4
            // times faster than the reference and within 1.5 times the limit;
            // on the largest 3 times. (K1 != K0 is shown for comparison.)
            if ((c.Side == 256 || c.Side == 1024) && c.Springs == &Defaults) {
                const double wanted = c.Side == 256 ? 4.0 : 3.0;
                const bool fast = speedUp >= wanted;
                const bool close = c.Side != 256 || (limit > 0 && toLimit <= 1.5);
                verdicts << (fast && close ? "met    " : "MISSED ") << sheet << " " << c.Integration->Name
                         << ": speed-up " << Fixed(speedUp, 2) << "x (goal " << Fixed(wanted, 0) << "x";
                if (best > 0) {
                    verdicts << "; at most " << Fixed(best, 2) << "x possible here";
                }
                verdicts << ")";
                if (c.Side == 256) {
                    verdicts << ", " << Fixed(toLimit, 2) << " times the limit (goal 1.5)";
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
            << " MiB (particles and links); RSS / host data " << Fixed(host > 0 ? peak / host : 0.0, 3) << "\n\n"
            << verdicts.str();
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
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
