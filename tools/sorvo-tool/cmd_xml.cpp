// sorvo-tool xml: reads XML stanzas from standard input, one complete element per line, reads
// each as the library reads a received top-level element and prints its written form on one
// line, or "error: " and the failure's text; library log lines go to standard error. Blank lines are skipped. Line
// breaks inside an output line are written as "&#10;" (text) and as a blank (failure texts), so every input line gives
// exactly one output line. Exit code 1 when any line failed.
#include "command.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

#include <QTextStream>

#include <memory>
#include <stdexcept>

namespace sorvotool {
namespace {

using namespace sorvo;

// The received-element path: an element without its own "xmlns" gets the client namespace
// when it is a message, presence or iq, else the streams namespace; then the decoder of its
// namespace reads it.
std::shared_ptr<Packet> decodeReceived(XmlElement element)
{
    const QString local = element.localName();
    if (!element.hasAttribute(u"xmlns")) {
        const bool stanza = local == u"message" || local == u"presence" || local == u"iq";
        element.setAttribute(QStringLiteral("xmlns"), stanza ? ns::kClient : ns::kStreams);
    }
    const QString uri = element.namespaceUri().isEmpty() ? ns::kClient : element.namespaceUri();
    if (uri == ns::kClient) {
        if (local == u"message")
            return std::make_shared<Message>(Message::fromXML(element));
        if (local == u"presence")
            return std::make_shared<Presence>(Presence::fromXML(element));
        if (local == u"iq")
            return std::make_shared<IQ>(IQ::fromXML(element));
        throw SorvoInternalException::unexpectedPacket(uri, local);
    }
    if (uri == ns::kStreams) {
        if (local == u"error")
            return std::make_shared<ErrorStanza>(ErrorStanza::fromXML(element));
        throw SorvoInternalException::unexpectedPacket(element.ownXmlns().value_or(QString()), local);
    }
    if (uri == ns::kSm)
        return StreamManagement::parse(element);
    throw SorvoInternalException::unknownNamespace(uri);
}

QString failureText(const std::exception &failure)
{
    QString text;
    if (const auto *library = dynamic_cast<const SorvoException *>(&failure))
        text = library->toString();
    else
        text = QString::fromUtf8(failure.what());
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

int runXml(const QStringList &args)
{
    if (!args.isEmpty())
        return fail(QStringLiteral("usage: sorvo-tool xml < stanzas.xml"));
    // Library warnings (an IQ child it keeps as a generic node, say) go to standard error, so
    // standard output stays one line per input line.
    Log::setOutput([](const QString &line) {
        QTextStream err(stderr);
        err << line << '\n';
    });
    QTextStream in(stdin);
    in.setEncoding(QStringConverter::Utf8);
    bool anyFailed = false;
    QString line;
    while (in.readLineInto(&line)) {
        if (line.trimmed().isEmpty())
            continue;
        try {
            const std::shared_ptr<Packet> packet = decodeReceived(parseXmlDocument(line));
            out(packet->toXMLString().replace(QLatin1Char('\n'), QLatin1String("&#10;")));
        } catch (const std::exception &failure) {
            out(QStringLiteral("error: ") + failureText(failure));
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}

const bool kRegistered = registerCommand(
    {QStringLiteral("xml"), QStringLiteral("xml < STANZAS"),
     QStringLiteral("read stanzas (one element per line) as received and print their written form"), &runXml});

} // namespace
} // namespace sorvotool
