#pragma once
// One fixed font for the interface tests: DejaVu Sans (fonts-dejavu-core) loaded by file path and
// made the application font and the stand-in for the look's families, so measured text is the
// same on every machine. Call after the application object exists.

#include <QString>

namespace varnel::test {

// The family that was loaded; fails the test run (qFatal) when the file is missing.
QString loadTestFont();

} // namespace varnel::test
