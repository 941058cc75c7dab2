#include "varnel/ui/recovery/secret_clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <memory>

namespace varnel::ui {

namespace {

// The one pending clear. The timer is let go once it fired, so a clock that ends before the
// process (a test's) is never touched after.
struct PendingClear {
    std::unique_ptr<sorvo::Timer> timer;
    QString text;
};

PendingClear &pending()
{
    static PendingClear clear;
    return clear;
}

bool stillOurs(const QClipboard *clipboard, const QString &text)
{
    const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(QString::fromLatin1(kPasswordManagerHint)) && data->text() == text;
}

} // namespace

bool copySecretToClipboard(const QString &text, sorvo::Clock &clock)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(kPasswordManagerHint), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // setMimeData has handed the data over when it returns; a clipboard that refused it reads
    // differently.
    if (clipboard->text(QClipboard::Clipboard) != text)
        return false;
    PendingClear &clear = pending();
    clear.text = text;
    clear.timer = clock.createTimer();
    const QPointer<QClipboard> guard(clipboard);
    clear.timer->start(kSecretClipboardLife, [guard] {
        PendingClear &due = pending();
        if (guard && stillOurs(guard, due.text))
            guard->clear(QClipboard::Clipboard);
        due.text.clear();
        // Let go of the timer after its callback has returned.
        QMetaObject::invokeMethod(
            guard ? static_cast<QObject *>(guard.data()) : QCoreApplication::instance(),
            [] {
                if (!pending().text.isEmpty())
                    return;
                pending().timer.reset();
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace varnel::ui
