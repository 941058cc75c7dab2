#pragma once
// A small file system of its own (tmpfs, mounted over a temporary directory) that a test fills
// to the last byte and empties again: what a profile on a full disk meets. Mounting needs root;
// tests skip without it. Unmounted (lazily, so a file still open cannot keep it) when it goes.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel::test {

class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary directory");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", 0, options.constData()) != 0) {
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    static bool canMount() { return ::geteuid() == 0; }
    bool isMounted() const { return mounted_; }
    const QString &errorString() const { return error_; }
    QString path() const { return dir_.path(); }

    // Writes a filler file until the file system has no byte left.
    bool fill()
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        // The last partial block, byte by byte.
        while (filler.write("x", 1) == 1) {
        }
        return true;
    }
    // The room comes back.
    bool free() { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return dir_.filePath(QStringLiteral("filler")); }

    QTemporaryDir dir_;
    bool mounted_ = false;
    QString error_;
};

} // namespace varnel::test
