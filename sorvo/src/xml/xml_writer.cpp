#include "sorvo/xml/xml_writer.h"

#include "sorvo/xml/xml_element.h"

namespace sorvo {

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// True for a UTF-16 unit that XML 1.0 cannot carry on its own (surrogates are checked in pairs
// by the caller).
bool isForbiddenUnit(char16_t unit)
{
    if (unit < 0x20)
        return unit != 0x09 && unit != 0x0A && unit != 0x0D;
    return unit == 0xFFFE || unit == 0xFFFF;
}

enum class Context { text, attribute, cdata };

void appendEscaped(QString &out, const QString &value, Context context)
{
    const qsizetype size = value.size();
    out.reserve(out.size() + size);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = value.at(i).unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < size && QChar::isLowSurrogate(value.at(i + 1).unicode())) {
                out += value.at(i);
                out += value.at(i + 1);
                ++i;
            } else {
                out += QChar(kReplacementCharacter);
            }
            continue;
        }
        if (QChar::isLowSurrogate(unit) || isForbiddenUnit(unit)) {
            out += QChar(kReplacementCharacter);
            continue;
        }
        if (context == Context::cdata) {
            out += QChar(unit);
            continue;
        }
        switch (unit) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += context == Context::attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        case u'\n':
            out += context == Context::attribute ? QLatin1String("&#10;") : QLatin1String("\n");
            break;
        case u'\t':
            out += context == Context::attribute ? QLatin1String("&#9;") : QLatin1String("\t");
            break;
        default:
            out += QChar(unit);
        }
    }
}

bool isNameUnit(char16_t unit)
{
    if (unit >= 0x80)
        return !isForbiddenUnit(unit);
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'_' || unit == u':' || unit == u'-' || unit == u'.';
}

void appendName(QString &out, const QString &name)
{
    if (name.isEmpty()) {
        out += QLatin1Char('_');
        return;
    }
    for (const QChar c : name)
        out += isNameUnit(c.unicode()) ? c : QLatin1Char('_');
}

void appendCData(QString &out, const QString &text)
{
    // "]]>" cannot stand inside a section: close it after "]]" and reopen before ">".
    out += QLatin1String("<![CDATA[");
    QString safe;
    appendEscaped(safe, text, Context::cdata);
    safe.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    out += safe;
    out += QLatin1String("]]>");
}

} // namespace

void XmlWriter::write(const XmlElement &element, QString &out)
{
    out += QLatin1Char('<');
    appendName(out, element.name());
    for (const XmlAttribute &attribute : element.attributes()) {
        out += QLatin1Char(' ');
        appendName(out, attribute.name);
        out += QLatin1String("=\"");
        appendEscaped(out, attribute.value, Context::attribute);
        out += QLatin1Char('"');
    }
    if (!element.hasChildNodes()) {
        if (element.selfClosing()) {
            out += QLatin1String("/>");
        } else {
            out += QLatin1String("></");
            appendName(out, element.name());
            out += QLatin1Char('>');
        }
        return;
    }
    out += QLatin1Char('>');
    for (const XmlNode &node : element.nodes()) {
        switch (node.kind()) {
        case XmlNode::Kind::element:
            write(*node.element(), out);
            break;
        case XmlNode::Kind::text:
            appendEscaped(out, node.value(), Context::text);
            break;
        case XmlNode::Kind::cdata:
            appendCData(out, node.value());
            break;
        }
    }
    out += QLatin1String("</");
    appendName(out, element.name());
    out += QLatin1Char('>');
}

QString XmlWriter::write(const XmlElement &element)
{
    QString out;
    write(element, out);
    return out;
}

QString XmlWriter::escapeText(const QString &text)
{
    QString out;
    appendEscaped(out, text, Context::text);
    return out;
}

QString XmlWriter::escapeAttribute(const QString &value)
{
    QString out;
    appendEscaped(out, value, Context::attribute);
    return out;
}

} // namespace sorvo
