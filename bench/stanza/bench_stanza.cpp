// Parsing and writing throughput of the XML layer and the message stanza.
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/node.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <benchmark/benchmark.h>

using namespace sorvo;

static const QString kCapturedMessage = QStringLiteral(
    "<message xmlns='jabber:client' type='chat' to='alice@varnel.test/desktop' from='bob@varnel.test/phone' "
    "id='a8c1f2'><body>See you at 5 &amp; bring the &lt;map&gt;</body><request xmlns='urn:xmpp:receipts'/>"
    "<stanza-id xmlns='urn:xmpp:sid:0' by='alice@varnel.test' id='2kJ9-xQ1'/>"
    "<x xmlns='urn:example:unknown' colour='teal'><glow>faint</glow></x>"
    "<delay xmlns='urn:xmpp:delay' from='varnel.test' stamp='2024-05-01T10:00:00Z'>Offline Storage</delay></message>");

static void BM_ParseDocument(benchmark::State &state)
{
    const QByteArray utf8 = kCapturedMessage.toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseXmlDocument(QByteArrayView(utf8)));
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(BM_ParseDocument);

static void BM_WriteElement(benchmark::State &state)
{
    const XmlElement element = parseXmlDocument(kCapturedMessage);
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlWriter::write(element));
}
BENCHMARK(BM_WriteElement);

static void BM_MessageRoundTrip(benchmark::State &state)
{
    const XmlElement element = parseXmlDocument(kCapturedMessage);
    for (auto _ : state)
        benchmark::DoNotOptimize(Message::fromXML(element).toXMLString());
}
BENCHMARK(BM_MessageRoundTrip);

// A large stanza fed to the incremental parser in small chunks: the cost must stay linear in
// the input (each chunk decoded once), not grow with what is already buffered.
static void BM_PushParserChunked(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    const QByteArray stanza = "<message><body>" + QByteArray(size, 'x') + "</body></message>";
    for (auto _ : state) {
        XmlPushParser parser(XmlPushParser::Mode::fragments);
        std::size_t events = 0;
        for (qsizetype at = 0; at < stanza.size(); at += 1024)
            events += parser.feed(QByteArrayView(stanza).sliced(at, qMin<qsizetype>(1024, stanza.size() - at))).size();
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stanza.size());
    state.SetComplexityN(size);
}
BENCHMARK(BM_PushParserChunked)->RangeMultiplier(8)->Range(1 << 12, 1 << 21)->Complexity(benchmark::oN);

// A generic node over a deep element with many leaves at the bottom: every level keeps its
// source, which must cost one copy of the tree, not one per level.
static void BM_NodeDeepAndWide(benchmark::State &state)
{
    const int depth = 200;
    const qsizetype leaves = state.range(0);
    QString text;
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("<n>");
    for (qsizetype i = 0; i < leaves; ++i)
        text += QStringLiteral("<l/>");
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("</n>");
    const XmlElement element = parseXmlDocument(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(Node::fromXML(element));
    state.SetComplexityN(leaves);
}
BENCHMARK(BM_NodeDeepAndWide)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
