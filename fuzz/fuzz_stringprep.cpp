// The four string-preparation profiles on any text: each either prepares it or refuses it with
// StringprepException, and the fast path for plain ASCII gives exactly what the RFC's steps give.

#include "fuzz_check.h"

#include "sorvo/stringprep/string_preparation.h"

namespace {

QString outcome(const QString &profile, const QString &text, bool general)
{
    try {
        return QStringLiteral("ok ") + (general ? sorvo::StringPreparation::stringprepGeneral(profile, text)
                                                : sorvo::StringPreparation::stringprep(profile, text));
    } catch (const sorvo::StringprepException &e) {
        return QStringLiteral("refused ") + QString::fromUtf8(e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    for (const char *name : {"nodeprep", "resourceprep", "nameprep", "saslprep"}) {
        const QString profile = QString::fromLatin1(name);
        const QString fast = outcome(profile, text, false);
        const QString steps = outcome(profile, text, true);
        FUZZ_CHECK(fast == steps, profile + QLatin1Char(' ') + text + QStringLiteral("\nfast: ") + fast +
                                      QStringLiteral("\nsteps: ") + steps);
    }
    return 0;
}
