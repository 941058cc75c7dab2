#include "sorvo/xml/xml_parser.h"

#include <expat.h>

#include <QRandomGenerator>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace sorvo {

XmlParseError::XmlParseError(const QString &reason, qint64 line, qint64 column)
    : std::runtime_error(
          QStringLiteral("XML parse error at line %1, column %2: %3").arg(line).arg(column).arg(reason).toStdString()),
      reason_(reason), line_(line), column_(column)
{
}

QString XmlParseError::toString() const
{
    return QString::fromUtf8(what());
}

namespace {

// Fragments mode parses a sequence of top-level elements as the children of a root of its own,
// which expat sees first and nobody else ever sees.
constexpr QByteArrayView kFragmentsRootOpen = "<sorvo.fragments>";

QString fromExpat(const XML_Char *text)
{
    return QString::fromUtf8(text);
}

// Names and namespace URIs repeat from stanza to stanza ("message", "from", "jabber:client"):
// a small table hands out one shared string for each instead of decoding and allocating it
// again. Bounded: a text hashes to a group of slots, and when none of them holds it, it takes
// the group's slots in turn.
class InternTable {
public:
    QString get(const XML_Char *text)
    {
        // FNV-1a while measuring: names are short, a general string hash costs more than it saves.
        std::uint32_t hash = 2166136261u;
        qsizetype length = 0;
        for (; text[length] && length <= kMaxLength; ++length)
            hash = (hash ^ std::uint8_t(text[length])) * 16777619u;
        if (length == 0 || length > kMaxLength)
            return QString::fromUtf8(text);
        const QByteArrayView bytes(text, length);
        const std::size_t group = hash % kGroupCount;
        Slot *candidates = &slots_[group * kGroupSize];
        for (std::size_t i = 0; i < kGroupSize; ++i) {
            if (candidates[i].bytes == bytes)
                return candidates[i].text;
        }
        Slot &slot = candidates[nextVictim_[group]];
        nextVictim_[group] = (nextVictim_[group] + 1) % kGroupSize;
        slot.bytes = bytes.toByteArray();
        slot.text = QString::fromUtf8(bytes);
        return slot.text;
    }

private:
    static constexpr qsizetype kMaxLength = 64;
    static constexpr std::size_t kGroupCount = 64;
    static constexpr std::size_t kGroupSize = 4;
    struct Slot {
        QByteArray bytes;
        QString text;
    };
    std::array<Slot, kGroupCount * kGroupSize> slots_;
    std::array<std::uint8_t, kGroupCount> nextVictim_{};
};

bool declaresNamespace(const XML_Char *name)
{
    return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

// The push parser's state, also used on its own by parseXmlDocument.
struct ParserState {
    using Mode = XmlPushParser::Mode;

    Mode mode;
    XmlParserLimits limits;
    QSet<QString> containers;

    XML_Parser parser = nullptr;
    bool failed = false;
    QString errorReason;
    qint64 errorLine = 0;
    qint64 errorColumn = 0;

    int depth = 0;             // open elements, the fragments root included
    int containerDepth = -1;   // depth of the open container, -1 when none
    bool rootSeen = false;     // document mode: the root element has started
    bool documentDone = false; // document mode: the root element has ended

    std::unique_ptr<XmlElement> current; // the element being built, when inside one
    std::vector<XmlElement *> stack;     // open elements of `current`, innermost last
    qint64 currentStart = 0;             // byte index of current's start tag
    qint64 anchor = 0;                   // byte index where pending input begins
    qint64 fed = 0;                      // bytes given to expat, the fragments root included

    QByteArray text; // character data (UTF-8) not yet added to the tree, decoded once when it is
    InternTable interned;
    bool inCData = false;

    std::vector<XmlStreamEvent> events;

    ParserState(Mode mode, XmlParserLimits limits, QSet<QString> containers)
        : mode(mode), limits(limits), containers(std::move(containers))
    {
        create();
    }

    ~ParserState()
    {
        if (parser)
            XML_ParserFree(parser);
    }

    ParserState(const ParserState &) = delete;
    ParserState &operator=(const ParserState &) = delete;

    void create()
    {
        if (parser)
            XML_ParserFree(parser);
        parser = XML_ParserCreate("UTF-8");
        if (!parser)
            throw std::bad_alloc();
        install();
    }

    // Starts a new document on the same expat parser, which keeps its buffers and tables.
    void reuse(XmlParserLimits newLimits)
    {
        limits = newLimits;
        if (!parser || !XML_ParserReset(parser, "UTF-8")) {
            create();
            return;
        }
        install();
    }

    // A reset clears every handler and setting: they are set again here, with the state.
    void install()
    {
#ifdef SORVO_EXPAT_HAS_REPARSE_DEFERRAL
        // Deferral would hold a start tag cut across two feeds until the input after it had
        // doubled, so a stanza could wait for the next message. Every feed is parsed at once; the
        // element size cap bounds what reparsing a long cut token costs.
        XML_SetReparseDeferralEnabled(parser, XML_FALSE);
#endif
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &ParserState::onStart, &ParserState::onEnd);
        XML_SetCharacterDataHandler(parser, &ParserState::onText);
        XML_SetCdataSectionHandler(parser, &ParserState::onCDataStart, &ParserState::onCDataEnd);
        XML_SetStartDoctypeDeclHandler(parser, &ParserState::onDoctype);
        XML_SetEntityDeclHandler(parser, &ParserState::onEntityDecl);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

        failed = false;
        errorReason.clear();
        depth = 0;
        containerDepth = -1;
        rootSeen = false;
        documentDone = false;
        current.reset();
        stack.clear();
        currentStart = anchor = fed = 0;
        text.resize(0);
        inCData = false;
        events.clear();

        if (mode == Mode::fragments) {
            parseBytes(kFragmentsRootOpen, false);
            anchor = fed;
        }
    }

    qint64 prefixBytes() const
    {
        return mode == Mode::fragments ? kFragmentsRootOpen.size() : 0;
    }

    void fail(const QString &reason)
    {
        if (failed)
            return;
        failed = true;
        errorReason = reason;
        errorLine = XML_GetCurrentLineNumber(parser);
        errorColumn = XML_GetCurrentColumnNumber(parser) + 1;
        if (errorLine == 1)
            errorColumn = qMax<qint64>(1, errorColumn - prefixBytes());
        XML_StopParser(parser, XML_FALSE);
    }

    [[noreturn]] void throwError() const
    {
        throw XmlParseError(errorReason, errorLine, errorColumn);
    }

    bool checkSize()
    {
        if (limits.maxElementBytes > 0 && current &&
            XML_GetCurrentByteIndex(parser) - currentStart > limits.maxElementBytes) {
            fail(QStringLiteral("element larger than %1 bytes").arg(limits.maxElementBytes));
            return false;
        }
        return true;
    }

    void flushText()
    {
        if (!text.isEmpty() && !stack.empty())
            stack.back()->appendText(QString::fromUtf8(text));
        text.resize(0);
    }

    void parseBytes(QByteArrayView bytes, bool final)
    {
        qsizetype offset = 0;
        do {
            const qsizetype piece = qMin<qsizetype>(bytes.size() - offset, INT_MAX / 2);
            const bool last = offset + piece == bytes.size();
            fed += piece;
            const XML_Status status =
                XML_Parse(parser, bytes.data() + offset, static_cast<int>(piece), final && last ? XML_TRUE : XML_FALSE);
            if (status != XML_STATUS_OK) {
                if (!failed) {
                    fail(fromExpat(XML_ErrorString(XML_GetErrorCode(parser))));
                }
                throwError();
            }
            offset += piece;
        } while (offset < bytes.size());
    }

    std::vector<XmlStreamEvent> feed(QByteArrayView utf8)
    {
        if (failed)
            throwError();
        events.clear();
        if (!utf8.isEmpty()) {
            parseBytes(utf8, false);
            // Input that expat holds back without a callback (an endless start tag, say) is
            // measured here.
            if (limits.maxElementBytes > 0 && fed - anchor > limits.maxElementBytes) {
                fail(QStringLiteral("element larger than %1 bytes").arg(limits.maxElementBytes));
                events.clear();
                throwError();
            }
        }
        return std::exchange(events, {});
    }

    std::vector<XmlStreamEvent> finish()
    {
        if (failed)
            throwError();
        events.clear();
        if (mode == Mode::document) {
            parseBytes({}, true);
            if (!documentDone) {
                fail(QStringLiteral("no element found"));
                throwError();
            }
        }
        return std::exchange(events, {});
    }

    // Expat callbacks. They never throw: a failure stops the parser and is thrown afterwards.

    static void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **atts)
    {
        static_cast<ParserState *>(data)->start(name, atts);
    }

    static void XMLCALL onEnd(void *data, const XML_Char *name)
    {
        static_cast<ParserState *>(data)->end(name);
    }

    static void XMLCALL onText(void *data, const XML_Char *chars, int length)
    {
        auto *state = static_cast<ParserState *>(data);
        if (state->failed || !state->current)
            return;
        state->text.append(chars, length);
        state->checkSize();
    }

    static void XMLCALL onCDataStart(void *data)
    {
        auto *state = static_cast<ParserState *>(data);
        state->flushText();
        state->inCData = true;
    }

    static void XMLCALL onCDataEnd(void *data)
    {
        auto *state = static_cast<ParserState *>(data);
        if (state->current && !state->stack.empty())
            state->stack.back()->appendCData(QString::fromUtf8(state->text));
        state->text.resize(0);
        state->inCData = false;
    }

    static void XMLCALL onDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        static_cast<ParserState *>(data)->fail(QStringLiteral("document type declarations are not allowed"));
    }

    static void XMLCALL onEntityDecl(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                     const XML_Char *, const XML_Char *, const XML_Char *)
    {
        static_cast<ParserState *>(data)->fail(QStringLiteral("entity declarations are not allowed"));
    }

    void start(const XML_Char *rawName, const XML_Char **atts)
    {
        if (failed)
            return;
        ++depth;
        const qint64 index = XML_GetCurrentByteIndex(parser);
        const qint64 startTagBytes = XML_GetCurrentByteCount(parser);

        int attributeCount = 0;
        for (const XML_Char **a = atts; *a; a += 2)
            ++attributeCount;
        if (limits.maxAttributes > 0 && attributeCount > limits.maxAttributes) {
            fail(QStringLiteral("more than %1 attributes on one element").arg(limits.maxAttributes));
            return;
        }

        // Expat has refused duplicate names already.
        QList<XmlAttribute> attributes;
        attributes.reserve(attributeCount);
        for (const XML_Char **a = atts; *a; a += 2)
            attributes.append({interned.get(a[0]), declaresNamespace(a[0]) ? interned.get(a[1]) : fromExpat(a[1])});
        XmlElement element(interned.get(rawName), std::move(attributes));

        if (current) {
            flushText();
            if (limits.maxDepth > 0 && static_cast<int>(stack.size()) + 1 > limits.maxDepth) {
                fail(QStringLiteral("elements nested deeper than %1").arg(limits.maxDepth));
                return;
            }
            stack.push_back(&stack.back()->appendElement(std::move(element)));
            checkSize();
            return;
        }

        if (mode == Mode::document) {
            rootSeen = true;
        } else if (depth == 1) {
            return; // the fragments root
        } else if (depth == 2 && containers.contains(element.name())) {
            containerDepth = depth;
            events.push_back({XmlStreamEvent::Kind::opened, std::move(element)});
            anchor = index + startTagBytes;
            return;
        } else if (depth != 2 && depth != containerDepth + 1) {
            return;
        }
        current = std::make_unique<XmlElement>(std::move(element));
        stack.assign(1, current.get());
        currentStart = index;
        checkSize();
    }

    void end(const XML_Char *rawName)
    {
        if (failed)
            return;
        const qint64 index = XML_GetCurrentByteIndex(parser);
        const qint64 count = XML_GetCurrentByteCount(parser);
        --depth;

        if (current && !stack.empty()) {
            flushText();
            // Expat reports the end of an empty-element tag without bytes of its own.
            stack.back()->setSelfClosing(count == 0);
            stack.pop_back();
            if (!checkSize())
                return;
            if (stack.empty()) {
                events.push_back({XmlStreamEvent::Kind::element, std::move(*current)});
                current.reset();
                // For an empty-element tag expat already stands after the tag.
                anchor = index + count;
                if (mode == Mode::document)
                    documentDone = true;
            }
            return;
        }
        if (depth + 1 == containerDepth) {
            containerDepth = -1;
            events.push_back({XmlStreamEvent::Kind::closed, XmlElement(fromExpat(rawName))});
            anchor = index + count;
        }
    }
};

} // namespace

struct XmlPushParser::State : ParserState {
    using ParserState::ParserState;
};

XmlPushParser::XmlPushParser(Mode mode, XmlParserLimits limits, QSet<QString> containers)
    : state_(std::make_unique<State>(mode, limits, std::move(containers)))
{
}

XmlPushParser::~XmlPushParser() = default;

std::vector<XmlStreamEvent> XmlPushParser::feed(QByteArrayView utf8)
{
    return state_->feed(utf8);
}

std::vector<XmlStreamEvent> XmlPushParser::feed(const QString &text)
{
    return feed(QByteArrayView(text.toUtf8()));
}

std::vector<XmlStreamEvent> XmlPushParser::finish()
{
    return state_->finish();
}

void XmlPushParser::reset()
{
    state_->create();
}

bool XmlPushParser::failed() const
{
    return state_->failed;
}

qsizetype XmlPushParser::pendingBytes() const
{
    return state_->fed - state_->anchor;
}

namespace {

// Documents parsed on this thread share one expat parser, reset between them: creating and
// freeing it costs more than parsing a short document. One that held a large document is let
// go, so that its buffers do not stay with the thread.
constexpr qsizetype kKeptParserBytes = 64 * 1024;

// The salt of the hash tables of the documents parsed one after another on this thread, drawn
// once (as a stream's parser draws one for the whole stream): expat would otherwise ask the
// kernel for a fresh one before every document.
unsigned long threadHashSalt()
{
    thread_local const unsigned long salt = (unsigned long)(QRandomGenerator::system()->generate64()) | 1u;
    return salt;
}

XmlElement parseDocumentWith(ParserState &s, QByteArrayView utf8)
{
    std::vector<XmlStreamEvent> events = s.feed(utf8);
    std::vector<XmlStreamEvent> rest = s.finish();
    events.insert(events.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    for (XmlStreamEvent &event : events) {
        if (event.kind == XmlStreamEvent::Kind::element)
            return std::move(event.element);
    }
    throw XmlParseError(QStringLiteral("no element found"), 1, 1);
}

} // namespace

XmlElement parseXmlDocument(QByteArrayView utf8, XmlParserLimits limits)
{
    thread_local std::unique_ptr<ParserState> kept;
    thread_local bool inUse = false;
    if (inUse) {
        ParserState own(XmlPushParser::Mode::document, limits, {});
        return parseDocumentWith(own, utf8);
    }
    if (kept)
        kept->reuse(limits);
    else
        kept = std::make_unique<ParserState>(XmlPushParser::Mode::document, limits, QSet<QString>());
    XML_SetHashSalt(kept->parser, threadHashSalt());
    inUse = true;
    struct Release {
        qsizetype size;
        ~Release()
        {
            inUse = false;
            if (size > kKeptParserBytes)
                kept.reset();
        }
    } release{utf8.size()};
    return parseDocumentWith(*kept, utf8);
}

XmlElement parseXmlDocument(const QString &text, XmlParserLimits limits)
{
    const QByteArray utf8 = text.toUtf8();
    return parseXmlDocument(QByteArrayView(utf8), limits);
}

XmlElement parseXmlContent(const QString &name, const QString &markup, XmlParserLimits limits)
{
    // Markup that closes the wrapper early leaves a second root or a stray end tag behind, and
    // the document parser refuses either.
    return parseXmlDocument(
        QLatin1Char('<') + name + QLatin1Char('>') + markup + QStringLiteral("</") + name + QLatin1Char('>'), limits);
}

} // namespace sorvo
