#include "support/test_paths.h"

namespace varnel::test {

QString sourcePath(QStringView relative)
{
    return QStringLiteral(VARNEL_SOURCE_DIR) + relative.toString();
}

QString binaryPath(QStringView relative)
{
    return QStringLiteral(VARNEL_BINARY_DIR) + relative.toString();
}

QString testDataPath(QStringView relative)
{
    return QStringLiteral(VARNEL_TEST_DATA_DIR) + relative.toString();
}

} // namespace varnel::test
