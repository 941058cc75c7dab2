#pragma once
// RFC 3454 string preparation: the engine and the four profiles the library uses.

#include <QString>
#include <stdexcept>

namespace sorvo {

// A plain exception on purpose (not a SorvoException): callers such as JID parsing turn it
// into failures of their own. Its message is "stringprep contains prohibited" or
// "stringprep contains unassigned".
class StringprepException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StringPreparation {
public:
    // Profile names: "nodeprep", "resourceprep", "nameprep", "saslprep".
    // Throws StringprepException on a prohibited or unassigned character, and
    // std::invalid_argument for an unknown profile name.
    static QString stringprep(const QString &profile, const QString &text);
    // The same through the RFC's steps alone, without the table for plain ASCII text that
    // stringprep() takes first: the reference that table is checked against.
    static QString stringprepGeneral(const QString &profile, const QString &text);
};

// The facade the library calls; cheap to construct, holds nothing of its own.
class StringPreparationProfiles {
public:
    QString nodePrep(const QString &text) const;
    QString resourcePrep(const QString &text) const;
    QString saslPrep(const QString &text) const;
};

} // namespace sorvo
