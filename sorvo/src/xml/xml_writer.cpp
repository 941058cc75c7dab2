#include "sorvo/xml/xml_writer.h"

#include "sorvo/xml/xml_element.h"

#include <algorithm>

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

// True for a unit written as it stands in this context. Everything else takes the careful road
// below: markup characters, the controls, surrogates and the two non-characters.
bool writtenAsIs(char16_t unit, Context context)
{
    if (unit >= 0x20 && unit < 0xD800) {
        if (context == Context::cdata)
            return true;
        return unit != u'&' && unit != u'<' && unit != u'>' && (unit != u'"' || context == Context::text);
    }
    return unit >= 0xE000 && unit < 0xFFFE;
}

void appendEscaped(QString &out, const QString &value, Context context)
{
    const qsizetype size = value.size();
    const QChar *data = value.constData();
    // Runs of units that need nothing are appended whole.
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = data[i].unicode();
        if (writtenAsIs(unit, context))
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
                out += data[i];
                out += data[i + 1];
                ++i;
                run = i + 1;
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
    out.append(data + run, size - run);
}

// XML 1.0 (fifth edition) production 4: characters that may start a name.
bool isNameStart(char32_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Production 4a: characters that may follow the first.
bool isNameChar(char32_t c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The name as written: an XML name as held; anything else with each character that cannot
// stand in a name replaced by "_", and "_" put before a first character that may only follow
// (so "0" becomes "_0" and "a b" becomes "a_b"). An empty name is "_". The written form is
// always a name and is written unchanged the next time.
QString writtenName(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("_");
    if (isXmlName(name))
        return name;
    QString out;
    out.reserve(name.size() + 1);
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = name.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            units = 2;
        }
        const bool first = i == 0;
        if (first ? isNameStart(c) : isNameChar(c)) {
            out += QStringView(name).mid(i, units);
        } else if (first && isNameChar(c)) {
            out += QLatin1Char('_');
            out += QStringView(name).mid(i, units);
        } else {
            out += QLatin1Char('_');
        }
        i += units - 1;
    }
    return out;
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

bool isXmlName(QStringView name)
{
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = name.at(i).unicode();
        const bool first = i == 0;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        if (!(first ? isNameStart(c) : isNameChar(c)))
            return false;
    }
    return size > 0;
}

bool isQualifiedXmlName(QStringView name)
{
    if (!isXmlName(name))
        return false;
    const qsizetype colon = name.indexOf(u':');
    if (colon < 0)
        return true;
    const QStringView local = name.mid(colon + 1);
    // A name may start with ":" but a prefix may not be empty; the local part must be a name
    // without a colon of its own.
    return colon > 0 && !local.contains(u':') && isXmlName(local);
}

void XmlWriter::write(const XmlElement &element, QString &out)
{
    const QString name = writtenName(element.name());
    out += QLatin1Char('<');
    out += name;
    // An escaped name may be written like another attribute's: the first of them is kept. Only
    // escaped names can meet that way (the element holds each name once).
    const QList<XmlAttribute> &attributes = element.attributes();
    bool escaped = false;
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        const XmlAttribute &attribute = attributes[i];
        const QString attributeName = writtenName(attribute.name);
        escaped = escaped || attributeName != attribute.name;
        if (escaped && std::any_of(attributes.cbegin(), attributes.cbegin() + i, [&](const XmlAttribute &earlier) {
                return writtenName(earlier.name) == attributeName;
            }))
            continue;
        out += QLatin1Char(' ');
        out += attributeName;
        out += QLatin1String("=\"");
        appendEscaped(out, attribute.value, Context::attribute);
        out += QLatin1Char('"');
    }
    if (!element.hasChildNodes()) {
        if (element.selfClosing()) {
            out += QLatin1String("/>");
        } else {
            out += QLatin1String("></");
            out += name;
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
    out += name;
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
