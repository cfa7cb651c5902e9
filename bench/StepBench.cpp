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

enum class Step { Reference, Module };

// One sheet lives at a time, so the process holds one host's data at most.
std::unique_ptr<Sheet> current;
std::size_t largestHostBytes = 0;

Sheet &SheetOfSide(std::int32_t side)
{
    if (!current || current->Side() != side) {
        current.reset(); // free the old sheet before building the new one
        current = std::make_unique<Sheet>(side);
        largestHostBytes = std::max(largestHostBytes, current->HostBytes());
    }
    return *current;
}

ClothSettings Settings(const Method &method)
{
    ClothSettings settings{};
    settings.K0 = 5.0; // the defaults a settings file falls back to
    settings.K1 = 5.0;
    settings.C = 1.0;
    settings.T0 = 500;
    settings.Method = method.Value;
    return settings;
}

// Each iteration steps the freshly perturbed sheet once; putting it back
// is not timed.
void StepSheet(benchmark::State &state, Step step, std::int32_t side, const Method &method)
{
    Sheet &sheet = SheetOfSide(side);
    const ClothSettings settings = Settings(method);
    const PluginExecQX72Fn moduleStep = clothtest::HostModule::Shared().Step;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.Reset();
        state.ResumeTiming();
        if (step == Step::Module) {
            moduleStep(nullptr, sheet.Variable(), &settings);
        } else {
            clothref::ReferenceStep(sheet.First(), sheet.Count(), settings);
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerParticleCounter] = TimePer(sheet.Count());
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(sheet.FreeLinks() * method.Evaluations));
}

std::string StepName(Step step, std::int32_t side, const Method &method)
{
    return std::string("Step/") + (step == Step::Module ? "Module/" : "Reference/") + method.Name + "/" +
           std::to_string(side);
}

// The console output as usual, and the per-link and per-particle times kept
// for the summary: the median over repetitions when there are several, else
// the median of the runs seen.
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
            for (const char *counter : {PerLinkCounter, PerParticleCounter}) {
                const auto found = run.counters.find(counter);
                if (found == run.counters.end()) {
                    continue;
                }
                Samples &samples = samples_[run.run_name.function_name + "#" + counter];
                if (run.run_type != Run::RT_Aggregate) {
                    samples.Runs.push_back(found->second.value);
                } else if (run.aggregate_name == "median") {
                    samples.Median = found->second.value;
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
        double Median = -1;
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
        if (s.Median >= 0) {
            return s.Median * 1e9;
        }
        if (s.Runs.empty()) {
            return -1;
        }
        std::vector<double> sorted = s.Runs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = (n % 2 == 1) ? sorted[n / 2] : 0.5 * (sorted[(n / 2) - 1] + sorted[n / 2]);
        return median * 1e9;
    }

    // The table in Markdown, so that it can go into a document as it is.
    void PrintSummary(std::ostream &out) const
    {
        const double limit = Nanoseconds(LimitSse2Name, PerLinkCounter);
        out << "\nSummary (CPU time; medians when repeated)\n\n"
            << "Per-link arithmetic limit (1 square root + 3 divisions): scalar "
            << Fixed(Nanoseconds(LimitScalarName, PerLinkCounter), 2) << " ns, SSE2 " << Fixed(limit, 2) << " ns\n\n"
            << "| sheet | method | reference ns/link | module ns/link | speed-up | module / limit | module ns/particle "
               "|\n"
            << "|---|---|---:|---:|---:|---:|---:|\n";
        std::ostringstream verdicts;
        for (std::int32_t side : Sides) {
            for (const Method &method : Methods) {
                const std::string module = StepName(Step::Module, side, method);
                const double referenceLink = Nanoseconds(StepName(Step::Reference, side, method), PerLinkCounter);
                const double moduleLink = Nanoseconds(module, PerLinkCounter);
                if (referenceLink < 0 || moduleLink < 0) {
                    continue;
                }
                const double speedUp = referenceLink / moduleLink;
                const double toLimit = limit > 0 ? moduleLink / limit : 0.0;
                out << "| " << side << " x " << side << " | " << method.Name << " | " << Fixed(referenceLink, 2)
                    << " | " << Fixed(moduleLink, 2) << " | " << Fixed(speedUp, 2) << "x | " << Fixed(toLimit, 2)
                    << " | " << Fixed(Nanoseconds(module, PerParticleCounter), 1) << " |\n";
                // The goals: on the 256 x 256 sheet 4 times faster than the
                // reference and within 1.5 times the limit; on the largest 3 times.
                if (side == 256 || side == 1024) {
                    const double wanted = side == 256 ? 4.0 : 3.0;
                    const bool fast = speedUp >= wanted;
                    const bool close = side != 256 || (limit > 0 && toLimit <= 1.5);
                    verdicts << (fast && close ? "met    " : "MISSED ") << side << " x " << side << " " << method.Name
                             << ": speed-up " << Fixed(speedUp, 2) << "x (goal " << Fixed(wanted, 0) << "x)";
                    if (side == 256) {
                        verdicts << ", " << Fixed(toLimit, 2) << " times the limit (goal 1.5)";
                    }
                    verdicts << "\n";
                }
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    using namespace clothbench;
    RegisterArithmeticBenchmarks();
    // Sheet by sheet, so that each sheet is built once and freed before the next.
    for (std::int32_t side : Sides) {
        for (const Method &method : Methods) {
            for (Step step : {Step::Reference, Step::Module}) {
                benchmark::RegisterBenchmark(StepName(step, side, method).c_str(), [step, side,
                                                                                    &method](benchmark::State &state) {
                    StepSheet(state, step, side, method);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
