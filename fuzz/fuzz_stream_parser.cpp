// The stream parser with cut points chosen by the fuzzer: the input's text is fed once whole and
// once cut at every NUL byte of the input (NUL is never part of well-formed XML, so the cuts take
// nothing from the text). However it is cut, the same elements come out in the same order, the
// same stream headers and footers, the same bytes are left pending, and it fails exactly when the
// whole text fails.

#include "fuzz_check.h"

#include "sorvo/parser/stream_parser.h"

#include <QStringList>

#include <variant>
#include <vector>

namespace {

struct Outcome {
    QStringList elements;
    QStringList headers;
    int footers = 0;
    bool failed = false;
    qsizetype pending = 0;
};

void collect(const std::vector<sorvo::StreamObject> &objects, Outcome &outcome)
{
    for (const sorvo::StreamObject &object : objects) {
        if (const auto *element = std::get_if<sorvo::StreamElement>(&object)) {
            outcome.elements << element->element.toString();
        } else if (const auto *header = std::get_if<sorvo::StreamHeader>(&object)) {
            QStringList attributes;
            for (auto it = header->attributes.cbegin(); it != header->attributes.cend(); ++it)
                attributes << it.key() + QLatin1Char('=') + it.value();
            outcome.headers << attributes.join(QLatin1Char(' '));
        } else {
            ++outcome.footers;
        }
    }
}

Outcome run(const QList<QByteArray> &pieces)
{
    sorvo::StreamParser parser;
    Outcome outcome;
    try {
        for (const QByteArray &piece : pieces)
            collect(parser.feed(QByteArrayView(piece)), outcome);
        outcome.pending = parser.pendingBytes();
    } catch (const sorvo::XmlParseError &) {
        outcome.failed = true;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    const QList<QByteArray> pieces = input.split('\0');
    const Outcome whole = run({pieces.join()});
    const Outcome cut = run(pieces);
    const QString detail = QString::fromUtf8(input.toPercentEncoding());
    FUZZ_CHECK(whole.failed == cut.failed, detail);
    if (whole.failed)
        return 0;
    FUZZ_CHECK(whole.elements == cut.elements, detail);
    FUZZ_CHECK(whole.headers == cut.headers, detail);
    FUZZ_CHECK(whole.footers == cut.footers, detail);
    FUZZ_CHECK(whole.pending == cut.pending, detail);
    return 0;
}
