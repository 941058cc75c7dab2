#pragma once
// An XMPP address, node@domain/resource, parsed and validated. The node is nodeprepped
// (case-folded), the resource resourceprepped, the domain checked and percent-decoded but kept
// in the case it was written in. Lengths are UTF-16 code units.
//
// A small immutable value: five implicitly shared strings, cheap to copy and compare.

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <optional>

namespace sorvo {

class JabberID {
public:
    // An address without parts (all accessors empty): what a missing attribute gives.
    JabberID() = default;
    // Parses the text; throws JabberIDException with a fixed message on bad input.
    explicit JabberID(const QString &text);

    // Parses an optional text: nothing gives the address without parts.
    static JabberID fromOptional(const std::optional<QString> &text);
    // Parses without throwing a JabberIDException; its text form goes to error when given.
    static std::optional<JabberID> tryParse(const QString &text, QString *error = nullptr);

    const QString &node() const { return node_; }
    const QString &domain() const { return domain_; }
    const QString &resource() const { return resource_; }
    const QString &bare() const { return bare_; }
    const QString &full() const { return full_; }
    QString toString() const { return full_; }

    // True for the address without parts.
    bool isEmpty() const { return domain_.isEmpty(); }
    bool isBare() const { return resource_.isEmpty(); }

    // The same address without its resource; no re-parsing.
    JabberID toBare() const;

    friend bool operator==(const JabberID &a, const JabberID &b)
    {
        // bare and full follow from the three parts.
        return a.node_ == b.node_ && a.domain_ == b.domain_ && a.resource_ == b.resource_;
    }

private:
    void updateBareFull();

    QString node_;
    QString domain_;
    QString resource_;
    QString bare_;
    QString full_;
};

inline size_t qHash(const JabberID &jid, size_t seed = 0) noexcept
{
    return qHashMulti(seed, jid.node(), jid.domain(), jid.resource());
}

} // namespace sorvo

template <> struct std::hash<sorvo::JabberID> {
    std::size_t operator()(const sorvo::JabberID &jid) const noexcept { return sorvo::qHash(jid); }
};
