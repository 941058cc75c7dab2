#pragma once
// Records the threads that read and decode pictures while it lives, so a test can say that none
// of that work ran on the GUI thread.

#include "varnel/core/media/picture_source.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace varnel::test {

class DecodeThreads {
public:
    DecodeThreads()
    {
        PictureDecoder::setThreadProbe([this](QThread *thread) {
            const QMutexLocker locked(&lock_);
            threads_ << thread;
        });
    }
    ~DecodeThreads() { PictureDecoder::setThreadProbe({}); }
    DecodeThreads(const DecodeThreads &) = delete;
    DecodeThreads &operator=(const DecodeThreads &) = delete;

    // How many reads or decodes ran.
    qsizetype count() const
    {
        const QMutexLocker locked(&lock_);
        return threads_.size();
    }
    // True when at least one ran and none of them on the GUI thread.
    bool allOffTheGuiThread() const
    {
        const QMutexLocker locked(&lock_);
        if (threads_.isEmpty())
            return false;
        for (QThread *thread : threads_)
            if (thread == QCoreApplication::instance()->thread())
                return false;
        return true;
    }

private:
    mutable QMutex lock_;
    QList<QThread *> threads_;
};

} // namespace varnel::test
