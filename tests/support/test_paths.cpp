/*
 * Appends a relative path to one of three folders fixed at compile time, without adding a
 * separator of its own.
 */
#include "support/test_paths.h"

namespace varnel::test {

QString sourcePath(QStringView relative)
{
    return QStringLiteral(VARNEL_SOURCE_DIR).append(relative);
}

QString binaryPath(QStringView relative)
{
    return QStringLiteral(VARNEL_BINARY_DIR).append(relative);
}

QString testDataPath(QStringView relative)
{
    return QStringLiteral(VARNEL_TEST_DATA_DIR).append(relative);
}

} // namespace varnel::test
