// Parsing cost of the addresses the client sees on every stanza.
#include "sorvo/jid/jabber_id.h"

#include <benchmark/benchmark.h>

using sorvo::JabberID;

// Only construction and destruction of the address are timed. The text arrives as a finished
// QString, so building it costs nothing inside the loop.
static void parse(benchmark::State &state, const QString &text)
{
    for (auto _ : state) {
        JabberID jid(text);
        benchmark::DoNotOptimize(jid);
    }
}

static void rejectLong(benchmark::State &state)
{
    // 1 << 20 gives 1,048,576 characters with neither '@' nor '/', built once before timing
    // starts.
    const QString text = QString(QLatin1Char('a')).repeated(1 << 20);
    for (auto _ : state) {
        // The catch stays inside the loop, so a throwing constructor counts as one finished
        // iteration, with the throw and the unwinding in the measured time.
        try {
            JabberID jid(text);
            benchmark::DoNotOptimize(jid);
        } catch (const std::exception &) {
        }
    }
}

static void copyAndCompare(benchmark::State &state)
{
    const JabberID a(QStringLiteral("alice@example.org/laptop"));
    for (auto _ : state) {
        // The copy is made in the loop, so the result covers a copy, a comparison and a
        // destruction.
        JabberID b = a;
        benchmark::DoNotOptimize(b == a);
    }
}

BENCHMARK_CAPTURE(parse, domain, QStringLiteral("example.org"));
BENCHMARK_CAPTURE(parse, bare, QStringLiteral("alice@example.org"));
BENCHMARK_CAPTURE(parse, full, QStringLiteral("alice@example.org/laptop-4f2a"));
BENCHMARK_CAPTURE(parse, mixedCaseNonAscii, QStringLiteral(u"Jürgen.Groß@Example.org/Büro"));
BENCHMARK_CAPTURE(parse, roomOccupant, QStringLiteral("team@conference.example.org/Some Nick"));
BENCHMARK(rejectLong);
BENCHMARK(copyAndCompare);

BENCHMARK_MAIN();
