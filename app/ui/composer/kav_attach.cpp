/*
 * Keeps the files staged for sending with their shared caption, and turns them into chat events.
 * Picks enter through stage(), which also moves text between the composer and the caption through
 * the bound callbacks. send() empties the staged state at once, reads the files on a single
 * background thread, then resumes to dispatch one event per readable file and to report the rest.
 * The staged state belongs to the controller, while the read pool and the read probe are shared by
 * the whole process.
 */
#include "varnel/ui/composer/kav_attach.h"

#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/controls/ui_language.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <utility>

namespace varnel::ui {

namespace {

using namespace composer_text;

// Keys are lower-case extensions without the dot; mimeForFilename() lowers the name's extension
// before looking it up.
const QHash<QString, QString> &mimeTable()
{
    // aac and mov are sent under the containers receivers actually play.
    static const QHash<QString, QString> table{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("aac"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/mp4")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
    };
    return table;
}

// One thread: reads of one send finish before the next send's start, so sends keep their order.
struct ReadPool {
    ReadPool() { pool.setMaxThreadCount(1); }
    QThreadPool pool;
};

// The pool is built on first use and destroyed at program exit, where QThreadPool's destructor
// waits for a read still running.
QThreadPool &readPool()
{
    static ReadPool serial;
    return serial.pool;
}

struct ReadProbe {
    QMutex lock;
    std::function<void(QThread *)> probe;
};

ReadProbe &readProbe()
{
    static ReadProbe probe;
    return probe;
}

} // namespace

// Named, not anonymous: send()'s coroutine frame holds these.
namespace attach_read {

// bytes is filled only for Read; the two failures leave it empty, so a half-read file cannot be
// taken for a whole one.
struct FileRead {
    enum class Outcome { Read, Unreadable, TooLarge };
    Outcome outcome = Outcome::Read;
    QByteArray bytes;
};

} // namespace attach_read

namespace {

using attach_read::FileRead;

// Runs on the pool thread, so it works on its own copies and touches no controller. The result has
// one entry per file in the same order, failures included, because send() matches the two lists by
// index.
QList<FileRead> readFiles(const QList<StagedAttachFile> &files, qint64 limit)
{
    QList<FileRead> reads;
    reads.reserve(files.size());
    for (const StagedAttachFile &file : files) {
        FileRead read;
        // Content already in memory skips the disk and the probe, but still goes through the size
        // check at the end of the loop.
        if (file.file.bytes) {
            read.bytes = *file.file.bytes;
        } else {
            {
                ReadProbe &p = readProbe();
                const QMutexLocker locked(&p.lock);
                if (p.probe)
                    p.probe(QThread::currentThread());
            }
            // The size is checked before reading, so a huge file never lands in memory.
            const QFileInfo info(file.file.path);
            QFile in(file.file.path);
            // A missing file fails exists(), goes on to open() and comes out as Unreadable, not as
            // TooLarge.
            if (info.exists() && info.size() > limit) {
                read.outcome = FileRead::Outcome::TooLarge;
            } else if (!in.open(QIODevice::ReadOnly)) {
                read.outcome = FileRead::Outcome::Unreadable;
            } else {
                // One byte past the limit tells an oversized file; a device whose size says 0
                // (and may never end) is not read further.
                read.bytes = in.read(limit + 1);
                if (in.error() != QFileDevice::NoError) {
                    read.outcome = FileRead::Outcome::Unreadable;
                    read.bytes.clear();
                }
            }
        }
        // With a limit of 10, a 10-byte file reads as 10 bytes and passes; a longer one yields 11
        // bytes and is refused. Equal to the limit is allowed.
        if (read.outcome == FileRead::Outcome::Read && read.bytes.size() > limit) {
            read.outcome = FileRead::Outcome::TooLarge;
            read.bytes.clear();
        }
        reads.append(std::move(read));
    }
    return reads;
}

} // namespace

QString mimeForFilename(const QString &name)
{
    // "Photo.JPG" gives the key "jpg" and so image/jpeg. Without a dot the whole name is the key,
    // so a file called "png" counts as image/png; an unknown key falls back to
    // application/octet-stream.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString key = (dot < 0 ? name : name.mid(dot + 1)).toLower();
    return mimeTable().value(key, QStringLiteral("application/octet-stream"));
}

bool isImageMime(const QString &mime)
{
    return mime.startsWith(QLatin1String("image/"));
}

QString attachFileName(const QString &path)
{
    // Both separators count whatever the platform. With neither, cut is -1 and mid(0) returns the
    // whole path; a path that ends in a separator leaves an empty name, hence the fallback.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1);
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

// Drops picks without a path, even if they carry bytes, since the path is where the file name
// comes from.
QList<AttachPick> filterAttachFiles(const QList<AttachPick> &files)
{
    QList<AttachPick> kept;
    for (const AttachPick &file : files)
        if (!file.path.isEmpty())
            kept.append(file);
    return kept;
}

// Returns the index of the file that carries the caption, or -1 for none. One file of any type
// gives 0, three images give 2 (the last), and an image with a PDF gives -1.
int captionIndexFor(const QList<StagedAttachFile> &files)
{
    if (files.size() == 1)
        return 0;
    if (files.size() < 2)
        return -1;
    for (const StagedAttachFile &file : files)
        if (!isImageMime(file.mime))
            return -1;
    return int(files.size()) - 1;
}

KavAttachController::KavAttachController(Hooks hooks, QObject *parent) : QObject(parent), hooks_(std::move(hooks)) {}

void KavAttachController::setCaption(const QString &caption)
{
    // An unchanged caption emits nothing, so a listener that writes the text back on changed()
    // does not start a loop.
    if (caption_ == caption)
        return;
    caption_ = caption;
    emit changed();
}

void KavAttachController::stage(const QList<AttachPick> &files)
{
    QList<StagedAttachFile> added;
    // A type given with the pick wins over the one derived from the file name.
    for (const AttachPick &file : filterAttachFiles(files))
        added.append({file, file.mime.value_or(mimeForFilename(attachFileName(file.path)))});
    if (added.isEmpty())
        return;
    // Only the first files of a set take over the composer's text; later ones leave the caption as
    // it is. Blank text is not taken and the composer is not cleared.
    if (files_.isEmpty() && readComposer_) {
        const QString typed = readComposer_().trimmed();
        if (!typed.isEmpty()) {
            caption_ = typed;
            if (clearComposer_)
                clearComposer_();
        }
    }
    files_.append(added);
    // A mixed set sends no caption: what was typed goes back to the composer instead of away.
    if (captionIndexFor(files_) < 0 && !caption_.trimmed().isEmpty() && restoreComposer_) {
        restoreComposer_(caption_);
        caption_.clear();
    }
    emit changed();
}

void KavAttachController::removeAt(int index)
{
    if (index < 0 || index >= files_.size())
        return;
    files_.removeAt(index);
    if (files_.isEmpty())
        caption_.clear();
    emit changed();
}

void KavAttachController::replaceNamed(const AttachPick &file)
{
    const QString name = attachFileName(file.path);
    // Names are compared without folders, so /a/plan.pdf replaces /b/plan.pdf. The new pick goes
    // through stage() and lands at the end of the list, not in the old one's place.
    files_.removeIf([&](const StagedAttachFile &staged) { return staged.name() == name; });
    if (files_.isEmpty())
        caption_.clear();
    stage({file});
}

void KavAttachController::cancel()
{
    if (files_.isEmpty() && caption_.isEmpty())
        return;
    files_.clear();
    caption_.clear();
    emit changed();
}

QCoro::Task<AttachSendReport> KavAttachController::send()
{
    using attach_read::FileRead;
    AttachSendReport report;
    // A missing hook counts as no active chat. Returning here leaves the files and the caption
    // staged.
    if (files_.isEmpty() || !hooks_.hasActiveChat || !hooks_.hasActiveChat())
        co_return report;
    const QString caption = caption_.trimmed();
    // Both copies must be taken before cancel() clears the members. Clearing ahead of the read
    // means a second send() cannot pick up the same files, and files staged meanwhile belong to
    // the next send.
    const QList<StagedAttachFile> copy = files_;
    cancel();
    const int captionAt = captionIndexFor(copy);
    const qint64 limit = uploadLimit_;
    // The controller may be destroyed while the read is pending. After the co_await, members may
    // be touched only once the guard has been tested; until then only locals are used.
    const sorvo::OwnerGuard guard(this);
    QFuture<QList<FileRead>> reading = QtConcurrent::run(&readPool(), readFiles, copy, limit);
    const QList<FileRead> reads = co_await reading;
    if (!guard)
        co_return report;
    for (int i = 0; i < copy.size(); ++i) {
        const StagedAttachFile &file = copy[i];
        const FileRead &read = reads[i];
        if (read.outcome == FileRead::Outcome::Unreadable) {
            report.unreadable.append(file.name());
            continue;
        }
        if (read.outcome == FileRead::Outcome::TooLarge) {
            report.tooLarge.append(file.name());
            continue;
        }
        // An empty read is passed over: it is neither sent nor listed in the report.
        if (read.bytes.isEmpty())
            continue;
        SendMedia media;
        media.bytes = read.bytes;
        media.fileName = file.name();
        media.mimeType = file.mime;
        if (!file.file.path.isEmpty())
            media.localPath = file.file.path;
        if (i == captionAt && !caption.isEmpty())
            media.caption = caption;
        if (hooks_.dispatch)
            hooks_.dispatch(ChatEvent{std::move(media)});
        ++report.sent;
    }
    const QString notice = failureNotice(report, language_);
    if (!notice.isEmpty() && hooks_.showNotice)
        hooks_.showNotice(notice);
    co_return report;
}

namespace {

// Drops the report so that startSend() can run the send as a plain Task<>. The pointer is not used
// after the co_await, so the controller may be gone by then.
QCoro::Task<> sendIgnoringReport(KavAttachController *controller)
{
    QCoro::Task<AttachSendReport> sending = controller->send();
    co_await std::move(sending);
}

} // namespace

void KavAttachController::startSend()
{
    sorvo::runDetached(sendIgnoringReport(this), QStringLiteral("[attach] send"));
}

void KavAttachController::setReadProbe(std::function<void(QThread *)> probe)
{
    // The lock is needed because the pool thread reads the probe. It is also held while the probe
    // runs, so a probe that calls setReadProbe() would deadlock. An empty function turns probing
    // off.
    ReadProbe &p = readProbe();
    const QMutexLocker locked(&p.lock);
    p.probe = std::move(probe);
}

QString KavAttachController::failureNotice(const AttachSendReport &report, UiLanguage language)
{
    QStringList parts;
    for (const QString &name : report.unreadable)
        parts.append(name + kUnreadable.in(language));
    for (const QString &name : report.tooLarge)
        parts.append(name + kTooLarge.in(language));
    if (parts.isEmpty())
        return {};
    return kNotSent.in(language) + parts.join(QStringLiteral(", "));
}

// The callbacks are kept until unbindComposer() or the next bind, and stage() calls them, so what
// they capture has to live that long.
void KavAttachController::bindComposer(std::function<void()> clear, std::function<QString()> readText,
                                       std::function<void(const QString &)> restoreText)
{
    clearComposer_ = std::move(clear);
    readComposer_ = std::move(readText);
    restoreComposer_ = std::move(restoreText);
}

void KavAttachController::unbindComposer()
{
    clearComposer_ = nullptr;
    readComposer_ = nullptr;
    restoreComposer_ = nullptr;
}

} // namespace varnel::ui
