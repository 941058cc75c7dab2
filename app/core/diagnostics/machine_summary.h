#pragma once
// The machine summary of a feedback report: up to five lines (maker and model, processor,
// physical cores, installed memory, operating system with kernel and architecture), read from
// /sys, /proc and /etc/os-release. When none of that can be read, a short fallback from Qt's
// system information.

#include <QMap>
#include <QString>

#include <functional>

namespace varnel {

// A count of processor cores in the reader's words ("1 core", "8 cores"): the interface's
// language owns the plural forms.
using CoreCountText = std::function<QString(qint64 cores)>;

// The summary of this machine; never fails. `root` replaces "/" for tests.
QString machineSpecs(const CoreCountText &cores, const QString &root = QStringLiteral("/"));
// The Linux sources as "key=value" lines: model, cpu, cores, ram (bytes), os.
QString linuxSpecDump(const QString &root = QStringLiteral("/"));
// Operating system version, logical processors and architecture.
QString fallbackSpecs(const CoreCountText &cores);
// The processor architecture the program runs on, in the report's words: "x64", "arm64",
// "x86", or the system's own name for anything else.
QString machineArchLabel();

// "key=value" lines to a map: lines are trimmed, a line without "=" or starting with it is
// skipped, key and value are trimmed, a later key replaces an earlier one.
QMap<QString, QString> parseSpecDump(const QString &text);
// The summary lines from such a map; empty and "null" values are left out.
// A cores value that is not a count is left out.
QString formatSpecLines(const QMap<QString, QString> &specs, const CoreCountText &cores);
// "512 MB", "8.0 GB", "16 GB"; the empty text below 1 byte.
QString formatBytes(qint64 bytes);

} // namespace varnel
