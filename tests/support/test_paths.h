#pragma once

#include <QString>
#include <QStringView>

// Where the checkout, its build and its test data live. Only one small file of the whole test tree
// is compiled with these paths, so every other test object stays the same in any checkout.
namespace varnel::test {

QString sourcePath(QStringView relative = {});
QString binaryPath(QStringView relative = {});
QString testDataPath(QStringView relative = {});

} // namespace varnel::test
