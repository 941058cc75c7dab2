/*
 * Describes the computer in a few lines of text: model, processor, cores, memory and system.
 * linuxSpecDump() boils system files under a root folder down to "key=value" lines,
 * parseSpecDump() makes a map of them, and formatSpecLines() puts the usable values into display
 * order. A file that cannot be read counts as empty text, so a missing fact travels as an empty
 * value and its line is left out at the end. Only when no line survives does machineSpecs() turn
 * to fallbackSpecs(), which asks Qt instead.
 */
#include "varnel/core/diagnostics/machine_summary.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QSysInfo>
#include <QThread>

#include <cmath>
#include <utility>

namespace varnel {

namespace {

QString readText(const QString &root, const QString &path)
{
    // Callers pass relative paths: QDir::filePath() returns an absolute one unchanged, which would
    // bypass the root.
    QFile file(QDir(root).filePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Small text files; a cap keeps a strange /proc entry from costing much.
    return QString::fromUtf8(file.read(1 << 20));
}

QString firstLine(const QString &text)
{
    return text.section(u'\n', 0, 0).trimmed();
}

// "key<tab>: value" lines of /proc/cpuinfo, per processor block.
QList<QMap<QString, QString>> cpuBlocks(const QString &cpuinfo)
{
    QList<QMap<QString, QString>> blocks;
    QMap<QString, QString> block;
    for (const QString &line : cpuinfo.split(u'\n')) {
        if (line.trimmed().isEmpty()) {
            // Several blank lines in a row must not yield empty blocks.
            if (!block.isEmpty())
                blocks.append(std::exchange(block, {}));
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        // The first colon splits the line, so a value may hold more of them; the first of two
        // equal keys in a block wins.
        if (colon > 0 && !block.contains(line.left(colon).trimmed()))
            block.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    // The last block may end with the text, without a blank line to close it.
    if (!block.isEmpty())
        blocks.append(block);
    return blocks;
}

QString cpuName(const QList<QMap<QString, QString>> &blocks, const QMap<QString, QString> &tail)
{
    for (const auto &block : blocks) {
        // Keys are case-sensitive: "Processor" is taken as a name here, while the lower-case
        // "processor" marks a per-processor block elsewhere.
        for (const char *key : {"model name", "Model Name", "cpu model", "Processor"}) {
            const QString value = block.value(QLatin1String(key));
            if (!value.isEmpty())
                return value;
        }
    }
    // ARM kernels put the board's name after the per-core blocks.
    return tail.value(QStringLiteral("Hardware"), tail.value(QStringLiteral("Model")));
}

int physicalCores(const QList<QMap<QString, QString>> &blocks)
{
    QSet<QString> cores;
    for (const auto &block : blocks) {
        // Threads of one core share this pair, and core ids can repeat between sockets. Two
        // sockets of 4 cores with 2 threads each give 16 blocks but 8 pairs, "0/0" to "1/3".
        if (block.contains(QStringLiteral("core id")))
            cores.insert(block.value(QStringLiteral("physical id")) + u'/' + block.value(QStringLiteral("core id")));
    }
    if (!cores.isEmpty())
        return int(cores.size());
    // Without core ids the count is of logical processors; 0 means unknown.
    int processors = 0;
    for (const auto &block : blocks)
        processors += block.contains(QStringLiteral("processor")) ? 1 : 0;
    return processors;
}

qint64 memoryBytes(const QString &meminfo)
{
    for (const QString &line : meminfo.split(u'\n')) {
        if (!line.startsWith(QStringLiteral("MemTotal:")))
            continue;
        // Skips the 9 characters of "MemTotal:". "16303428 kB" gives 16303428 * 1024 =
        // 16,694,710,272 bytes, which formatBytes() shows as "16 GB".
        const QStringList parts = line.mid(9).simplified().split(u' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        return ok && kib > 0 ? kib * 1024 : 0;
    }
    return 0;
}

QString osName(const QString &osRelease)
{
    QMap<QString, QString> fields;
    for (const QString &line : osRelease.split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')) && value.endsWith(value.front()))
            value = value.mid(1, value.size() - 2);
        fields.insert(line.left(eq).trimmed(), value);
    }
    const QString pretty = fields.value(QStringLiteral("PRETTY_NAME"));
    if (!pretty.isEmpty())
        return pretty;
    // Trimming leaves no stray blank when one field is missing; with both missing the result is
    // empty, and the caller tries its second file.
    return (fields.value(QStringLiteral("NAME")) + u' ' + fields.value(QStringLiteral("VERSION"))).trimmed();
}

} // namespace

QString machineArchLabel()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == u"x86_64")
        return QStringLiteral("x64");
    if (arch == u"arm64")
        return QStringLiteral("arm64");
    if (arch == u"i386")
        return QStringLiteral("x86");
    return arch;
}

QString linuxSpecDump(const QString &root)
{
    QStringList lines;
    const QString vendor = firstLine(readText(root, QStringLiteral("sys/class/dmi/id/sys_vendor")));
    const QString product = firstLine(readText(root, QStringLiteral("sys/class/dmi/id/product_name")));
    QString model = (vendor + u' ' + product).trimmed();
    // A device tree string ends in a NUL character, which trimmed() would leave in place.
    if (model.isEmpty()) // boards without firmware tables name themselves in the device tree
        model = readText(root, QStringLiteral("proc/device-tree/model")).remove(QChar(0)).trimmed();
    lines.append(QStringLiteral("model=") + model);

    const QList<QMap<QString, QString>> blocks = cpuBlocks(readText(root, QStringLiteral("proc/cpuinfo")));
    // Merges the blocks that belong to no processor, for cpuName() to search last; a later block
    // overwrites equal keys.
    QMap<QString, QString> tail;
    for (const auto &block : blocks) {
        if (!block.contains(QStringLiteral("processor")))
            tail.insert(block);
    }
    lines.append(QStringLiteral("cpu=") + cpuName(blocks, tail));
    const int cores = physicalCores(blocks);
    // An unknown count is written as an empty value, not as 0, and formatSpecLines() then skips
    // it.
    lines.append(QStringLiteral("cores=") + (cores > 0 ? QString::number(cores) : QString()));
    const qint64 ram = memoryBytes(readText(root, QStringLiteral("proc/meminfo")));
    lines.append(QStringLiteral("ram=") + (ram > 0 ? QString::number(ram) : QString()));

    QString os = osName(readText(root, QStringLiteral("etc/os-release")));
    if (os.isEmpty())
        os = osName(readText(root, QStringLiteral("usr/lib/os-release")));
    const QString kernel = firstLine(readText(root, QStringLiteral("proc/sys/kernel/osrelease")));
    // Kernel and architecture only extend a known system name. Alone they would count as a usable
    // line and keep machineSpecs() from falling back.
    if (!os.isEmpty()) {
        for (const QString &part : {kernel, QSysInfo::currentCpuArchitecture()}) {
            if (!part.isEmpty())
                os += u' ' + part;
        }
    }
    lines.append(QStringLiteral("os=") + os);
    return lines.join(u'\n');
}

QString machineSpecs(const CoreCountText &cores, const QString &root)
{
    const QString specs = formatSpecLines(parseSpecDump(linuxSpecDump(root)), cores);
    return specs.isEmpty() ? fallbackSpecs(cores) : specs;
}

QString fallbackSpecs(const CoreCountText &cores)
{
    QStringList lines;
    const QString os = QSysInfo::prettyProductName().trimmed();
    if (!os.isEmpty())
        lines.append(os);
    // This counts logical processors, so it can exceed the physical cores that linuxSpecDump()
    // reports for the same machine.
    const int processors = QThread::idealThreadCount();
    if (processors > 0)
        lines.append(cores(processors));
    lines.append(machineArchLabel());
    return lines.join(u'\n');
}

QMap<QString, QString> parseSpecDump(const QString &text)
{
    QMap<QString, QString> out;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines without "=" or without a key. The first "=" splits, so "cpu=A=B" gives
        // "A=B"; of two equal keys the later wins.
        if (eq <= 0)
            continue;
        out.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

QString formatSpecLines(const QMap<QString, QString> &specs, const CoreCountText &cores)
{
    QStringList lines;
    auto value = [&specs](const char *key) {
        const QString v = specs.value(QLatin1String(key)).trimmed();
        // The word "null" counts as a missing value.
        return v == u"null" ? QString() : v;
    };
    auto append = [&lines](const QString &line) {
        if (!line.isEmpty())
            lines.append(line);
    };
    append(value("model"));
    append(value("cpu"));
    bool ok = false;
    // An empty or non-numeric value clears ok, so the line is dropped.
    if (const qint64 count = value("cores").toLongLong(&ok); ok && count > 0)
        lines.append(cores(count));
    const qint64 ram = value("ram").toLongLong(&ok);
    if (ok && ram > 0)
        append(formatBytes(ram));
    append(value("os"));
    return lines.join(u'\n');
}

QString formatBytes(qint64 bytes)
{
    constexpr double mib = 1048576.0;
    constexpr double gib = 1073741824.0;
    if (bytes < 1)
        return {};
    // The unit is chosen before rounding: 536,870,912 bytes give "512 MB", and sizes from 1 GiB up
    // go on to GB.
    if (bytes < qint64(gib))
        return QString::number(qint64(std::round(double(bytes) / mib))) + QStringLiteral(" MB");
    const double gb = double(bytes) / gib;
    // Below 10 one decimal is kept: 8,200,000,000 bytes are about 7.64 GiB and give "7.6 GB".
    if (gb < 10)
        return QString::number(std::round(gb * 10) / 10, 'f', 1) + QStringLiteral(" GB");
    return QString::number(qint64(std::round(gb))) + QStringLiteral(" GB");
}

} // namespace varnel
