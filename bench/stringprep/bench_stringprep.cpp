// Preparation cost of the texts every JID parse and SASL login goes through.
#include "sorvo/stringprep/string_preparation.h"

#include <benchmark/benchmark.h>

using sorvo::StringPreparationProfiles;

// Times three string preparation profiles: the capture lines at the end register a function with a
// named text, and its loop prepares that same text over and over. The profile object is a
// temporary built inside the loop, so its construction counts in the measured time.
static void nodePrep(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        QString prepared = StringPreparationProfiles().nodePrep(text);
        // Keeps the optimizer from dropping a result that nothing reads, and the work with it.
        benchmark::DoNotOptimize(prepared);
    }
}

static void resourcePrep(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        QString prepared = StringPreparationProfiles().resourcePrep(text);
        benchmark::DoNotOptimize(prepared);
    }
}

static void saslPrep(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        QString prepared = StringPreparationProfiles().saslPrep(text);
        benchmark::DoNotOptimize(prepared);
    }
}

// A long text shows the per-character cost of the table searches.
static void nodePrepLong(benchmark::State &state)
{
    const QString text = QStringLiteral("juliet").repeated(170); // ~1 KiB of node
    for (auto _ : state) {
        QString prepared = StringPreparationProfiles().nodePrep(text);
        benchmark::DoNotOptimize(prepared);
    }
    // QString holds UTF-16, two bytes a unit: 6 * 170 = 1020 units, so 2040 bytes an iteration go
    // into the throughput figure.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// The text argument is evaluated before the timed loop starts, so making it stays out of the
// figure.
BENCHMARK_CAPTURE(nodePrep, lowercase_ascii, QStringLiteral("juliet"));
BENCHMARK_CAPTURE(nodePrep, mixed_case_ascii, QStringLiteral("Juliet.Capulet"));
BENCHMARK_CAPTURE(nodePrep, cyrillic, QStringLiteral("Юлия"));
BENCHMARK_CAPTURE(nodePrep, sharp_s_and_accents, QStringLiteral("Straße-Müller"));
BENCHMARK_CAPTURE(resourcePrep, typical_resource, QStringLiteral("varnel-desktop.4f2a9c"));
BENCHMARK_CAPTURE(saslPrep, password, QStringLiteral("correct horse battery staple"));
BENCHMARK(nodePrepLong);

BENCHMARK_MAIN();
