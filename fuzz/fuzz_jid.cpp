// JIDs from any text: parsing never throws from tryParse, and an address that parses is written
// in a form that parses again to the same address (and its bare form to its bare address).

#include "fuzz_check.h"

#include "sorvo/jid/jabber_id.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    QString error;
    const std::optional<sorvo::JabberID> jid = sorvo::JabberID::tryParse(text, &error);
    if (!jid) {
        FUZZ_CHECK(!error.isEmpty(), text);
        return 0;
    }
    const QString detail = text + QStringLiteral("\nfull: ") + jid->full();
    const std::optional<sorvo::JabberID> again = sorvo::JabberID::tryParse(jid->full(), &error);
    FUZZ_CHECK(again, detail + QStringLiteral("\n") + error);
    FUZZ_CHECK(*again == *jid && again->full() == jid->full(), detail + QStringLiteral("\nagain: ") + again->full());
    const std::optional<sorvo::JabberID> bare = sorvo::JabberID::tryParse(jid->bare(), &error);
    FUZZ_CHECK(bare && *bare == jid->toBare(), detail);
    return 0;
}
