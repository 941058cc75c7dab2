// Throughput of the inbound path on a recorded stream of typical chat messages (about 500 bytes
// each: body, stanza-id, origin-id, chat state, delay), fed in 4 KiB pieces:
//   BM_RoutedStream    the client's whole inbound path, pieces to "message" events
//   BM_StreamParser    the stream parser alone (pieces to element trees)
//   BM_RawExpat        expat with no handlers: the floor on this machine
//   BM_LargeStanza     one stanza of N bytes in 4 KiB pieces; time must grow linearly with N
//
//   build-*/bin/bench_stream_parser --benchmark_counter_tabular=true
#include "fake_transport.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/parser/stream_parser.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <expat.h>

using namespace sorvo;

namespace {

constexpr int kMessageCount = 100000;
constexpr qsizetype kPieceSize = 4096;

// Builds the stream on the first call and hands out the same bytes afterwards. QByteArray shares
// its data, so returning it by value copies no text. The messages stand side by side without an
// enclosing root element and differ only in the number n.
QByteArray recordedStream()
{
    static const QByteArray stream = [] {
        QByteArray out;
        // About 52 MB are reserved up front, so appending does not regrow the buffer again and
        // again.
        out.reserve(kMessageCount * 520);
        for (int i = 0; i < kMessageCount; ++i) {
            const QByteArray n = QByteArray::number(i);
            out += "<message xmlns='jabber:client' from='bob@chat.example.org/phone-4f2a9c' "
                   "to='alice@chat.example.org/desk-9b1c0e' type='chat' id='m-" +
                   n +
                   "-a8f3c2'>"
                   "<body>Message " +
                   n +
                   ": see you at the station at five, the train leaves at a quarter past, "
                   "bring the tickets &amp; the map, and call me when you get there.</body>"
                   "<stanza-id xmlns='urn:xmpp:sid:0' id='2kJ9-xQ1-" +
                   n +
                   "' by='alice@chat.example.org'/>"
                   "<origin-id xmlns='urn:xmpp:sid:0' id='o-" +
                   n +
                   "-77e1'/>"
                   "<active xmlns='http://jabber.org/protocol/chatstates'/>"
                   "<delay xmlns='urn:xmpp:delay' from='chat.example.org' stamp='2024-05-01T12:00:00.123Z'>Offline "
                   "Storage</delay>"
                   "</message>";
        }
        return out;
    }();
    return stream;
}

QList<QString> pieces(const QByteArray &stream)
{
    // ASCII only, so a piece boundary never splits a character.
    QList<QString> out;
    // mid() cuts the last piece to what is left: 10,000 bytes give pieces of 4096, 4096 and 1808.
    for (qsizetype at = 0; at < stream.size(); at += kPieceSize)
        out.append(QString::fromLatin1(stream.mid(at, kPieceSize)));
    return out;
}

void BM_RoutedStream(benchmark::State &state)
{
    const QByteArray stream = recordedStream();
    // The conversion to QString happens before the loop and stays out of the measured time.
    const QList<QString> input = pieces(stream);
    FakeTransportLibrary fake;
    // The options carry a pointer to this object. It is declared before the client and therefore
    // destroyed after it.
    TransportLibrary library(FakeTransportLibrary::table());
    Transport::Options options;
    options.library = &library;
    ConnectionConfiguration connection;
    connection.host = QStringLiteral("localhost");
    connection.secure = false;
    Sorvo client(connection, QString(), QStringLiteral("alice@chat.example.org/desk-9b1c0e"), Log::create(), QString(),
                 options);
    qint64 messages = 0;
    client.addEventHandler(kMessageEvent, [&messages](const std::shared_ptr<Message> &) { ++messages; });
    client.connect();
    // Read after connect(), so the events injected below carry the generation current for this
    // connection.
    const qint64 generation = client.transport().eventPort().latestGeneration();
    for (auto _ : state) {
        for (const QString &piece : input)
            client.transport().handleNativeEvent({NativeEventKind::stanza, 0, piece, generation});
    }
    // Guards against a good rate for dropped work: three iterations must have delivered exactly
    // 300,000 events to the handler.
    if (messages != qint64(state.iterations()) * kMessageCount)
        state.SkipWithError("not every message was routed");
    state.counters["stanzas/s"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * stream.size());
    client.transport().disconnect(false);
}
BENCHMARK(BM_RoutedStream)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_StreamParser(benchmark::State &state)
{
    const QByteArray stream = recordedStream();
    qint64 elements = 0;
    for (auto _ : state) {
        // A fresh parser for each pass, so no state carries over from the previous one; its
        // construction is part of the measured time.
        StreamParser parser;
        for (qsizetype at = 0; at < stream.size(); at += kPieceSize)
            elements +=
                qint64(parser.feed(QByteArrayView(stream).sliced(at, qMin(kPieceSize, stream.size() - at))).size());
    }
    state.counters["stanzas/s"] = benchmark::Counter(double(elements), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_StreamParser)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The parts of the routed path, one recorded message at a time.
void BM_DecodeMessage(benchmark::State &state)
{
    const QByteArray stream = recordedStream();
    StreamParser parser;
    // The closing tag is 10 characters long, so adding 10 to its position takes in exactly the
    // first message.
    std::vector<StreamObject> objects = parser.feed(QByteArrayView(stream).first(stream.indexOf("</message>") + 10));
    // The element is copied out before the loop, so the timing covers nextPacket() and the
    // attribute lookup, not the parsing.
    const XmlElement element = std::get<StreamElement>(objects.front()).element;
    const XMLParser decoder;
    for (auto _ : state)
        benchmark::DoNotOptimize(decoder.nextPacket(element, element.attribute(u"xmlns")));
    state.counters["stanzas/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMessage);

void BM_JabberID(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(JabberID(QStringLiteral("bob@chat.example.org/phone-4f2a9c")));
}
BENCHMARK(BM_JabberID);

void BM_RawExpat(benchmark::State &state)
{
    // An XML document may have only one root. Without the <s> wrapper, expat would stop with an
    // error at the second message.
    const QByteArray stream = "<s>" + recordedStream() + "</s>";
    for (auto _ : state) {
        // A parser that has received its final piece takes no more input, so each pass creates and
        // frees its own.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        for (qsizetype at = 0; at < stream.size(); at += kPieceSize) {
            const int length = int(qMin(kPieceSize, stream.size() - at));
            // The last argument is true only for the piece that reaches the end, which tells expat
            // that the document is complete.
            XML_Parse(parser, stream.constData() + at, length, at + length == stream.size());
        }
        XML_ParserFree(parser);
    }
    // With no handlers nothing counts the messages, so the total is worked out from the
    // iterations.
    state.counters["stanzas/s"] =
        benchmark::Counter(double(state.iterations()) * kMessageCount, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_LargeStanza(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    const QByteArray stanza = "<message xmlns='jabber:client' from='bob@chat.example.org/x'><body>" +
                              QByteArray(size, 'y') + "</body></message>";
    for (auto _ : state) {
        StreamParser parser;
        std::size_t elements = 0;
        for (qsizetype at = 0; at < stanza.size(); at += kPieceSize)
            elements += parser.feed(QByteArrayView(stanza).sliced(at, qMin(kPieceSize, stanza.size() - at))).size();
        // The piece results are summed, so this catches both a stanza that never completes and one
        // that comes out more than once.
        if (elements != 1)
            state.SkipWithError("the stanza did not come out");
    }
    state.SetBytesProcessed(state.iterations() * stanza.size());
    // N is the body length alone, while the byte rate above also includes the surrounding tags.
    state.SetComplexityN(size);
}
// Doubling from 128 KiB to 2 MiB gives five sizes, and the measured times are fitted to a linear
// curve.
BENCHMARK(BM_LargeStanza)
    ->RangeMultiplier(2)
    ->Range(128 << 10, 2 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

// BENCHMARK_MAIN() would create no application object. Here it exists before the first benchmark
// runs and outlives them all, and Initialize() takes the benchmark flags out of argv.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
