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
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace clothbench {

namespace {

constexpr std::int32_t Sides[] = {64, 256, 1024};

struct Method {
    const char *Name;
    std::int32_t Value;        ///< ClothSettings::Method
    std::int32_t Evaluations;  ///< force evaluations per free particle and step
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

// The console output as usual, and the per-link times kept for the summary:
// the median over repetitions when there are several, else the one run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto counter = run.counters.find(PerLinkCounter);
            if (run.error_occurred || counter == run.counters.end()) {
                continue;
            }
            Samples &samples = perLink_[run.run_name.function_name];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    samples.Median = counter->second.value;
                }
            } else {
                samples.Runs.push_back(counter->second.value);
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

    // Nanoseconds per link of a benchmark, or a negative value if it did not run.
    double NanosecondsPerLink(const std::string &name) const
    {
        const auto found = perLink_.find(name);
        if (found == perLink_.end()) {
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

    void PrintSummary(std::ostream &out) const
    {
        char line[256];
        const double scalar = NanosecondsPerLink(LimitScalarName);
        const double limit = NanosecondsPerLink(LimitSse2Name);
        out << "\nSummary (CPU time; medians when repeated)\n";
        std::snprintf(line, sizeof line,
                      "per-link arithmetic limit (1 sqrt + 3 div): scalar %.2f ns, SSE2 %.2f ns\n\n", scalar,
                      limit);
        out << line;
        std::snprintf(line, sizeof line, "%-11s %-12s %14s %14s %9s %14s\n", "sheet", "method", "reference ns",
                      "module ns", "speed-up", "module/limit");
        out << line;
        out << "            (per link evaluation)\n";
        for (std::int32_t side : Sides) {
            for (const Method &method : Methods) {
                const double reference = NanosecondsPerLink(StepName(Step::Reference, side, method));
                const double module = NanosecondsPerLink(StepName(Step::Module, side, method));
                if (reference < 0 && module < 0) {
                    continue;
                }
                const std::string sheet = std::to_string(side) + " x " + std::to_string(side);
                std::snprintf(line, sizeof line, "%-11s %-12s %14.2f %14.2f %8.2fx %14.2f\n", sheet.c_str(),
                              method.Name, reference, module, module > 0 ? reference / module : 0.0,
                              limit > 0 ? module / limit : 0.0);
                out << line;
            }
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0; // kilobytes on Linux
        const double host = static_cast<double>(largestHostBytes);
        std::snprintf(line, sizeof line,
                      "\npeak RSS %.1f MiB; host data of the largest sheet %.1f MiB (particles and links); "
                      "RSS / host data %.3f\n",
                      peak / (1024.0 * 1024.0), host / (1024.0 * 1024.0), host > 0 ? peak / host : 0.0);
        out << line;
    }

    std::map<std::string, Samples> perLink_;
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
                benchmark::RegisterBenchmark(StepName(step, side, method).c_str(),
                                             [step, side, &method](benchmark::State &state) {
                                                 StepSheet(state, step, side, method);
                                             })
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
