// Opening and saving attachments: what goes to the URL launcher, what is fetched and offered for
// saving, what a save reports, and that a peer's attachment never reaches into this machine.

#include "varnel/core/media/attachment_opener.h"
#include "varnel/core/media/url_file_cache.h"

#include "core_media/media_http_server.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace varnel;
using varnel::test::MediaHttpServer;

namespace {

// Content of a file on this machine. It is both what an own local attachment must deliver and what
// must still be in place after a peer's attachment was handled.
const QByteArray kSecret("this machine's secret");
// 14 characters repeated 512 times, 7168 bytes in all.
const QByteArray kDocument = QByteArray("%PDF document ").repeated(512);
const QByteArray kPlaintext("decrypted picture");

// The platform as the tests see it: records launches, dialogs and notices, launches nothing.
class RecordingHost : public AttachmentHost {
public:
    // The address is recorded before the verdict is given, so a refused launch still appears in
    // launched.
    bool openUrl(const QUrl &url) override
    {
        launched.append(url.toString());
        return launchAccepted;
    }
    QString downloadsDirectory() override { return downloads; }
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString initialDirectory, QString suggestedName) override
    {
        // One entry per dialog, as "directory|name". The separator lets a check on the directory
        // end exactly at its last character, so "Downloads2" would not pass for "Downloads".
        dialogs.append(initialDirectory + QLatin1Char('|') + suggestedName);
        // Flips the view to hidden while the dialog counts as open: the caller still gets its
        // chosen path, but finds isShown() false when it carries on.
        if (hideWhenAsked)
            shown = false;
        // A copy: QCoro's return_value moves from an lvalue it is handed.
        co_return std::optional<QString>(choice);
    }
    bool isShown() const override { return shown; }
    // Text and duration are appended together, so the two lists keep the same length and can be
    // checked against each other.
    void showNotice(const QString &text, std::chrono::milliseconds duration) override
    {
        notices.append(text);
        durations.append(duration);
    }

    QStringList launched;
    bool launchAccepted = true;
    QString downloads;
    // Without a value the dialog counts as cancelled, which is how a new host starts.
    std::optional<QString> choice;
    QStringList dialogs;
    QStringList notices;
    QList<std::chrono::milliseconds> durations;
    bool shown = true;
    bool hideWhenAsked = false;
};

// A missing or unreadable file gives the same empty result as an empty one, so tests that expect
// no file also check that it does not exist.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held, but does not create its folder; callers make that first. The QFile
// closes on return, so the bytes are on disk before anything reads them.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets its own folder,
// server, cache and host, and counts such as requests() start at zero.
class TestAttachmentOpener : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void preferLocalOpen_data();
    void preferLocalOpen();
    void extensionForMime_data();
    void extensionForMime();
    void suggestedSaveName_data();
    void suggestedSaveName();
    void createdHere_data();
    void createdHere();

    void openFromRow_data();
    void openFromRow();
    void viewGoneMeanwhileShowsNothing();
    void launcherRefusalReachesTheCaller();

    void download_data();
    void download();
    void savingOverTheSourceKeepsIt();
    void saveDialogsOpenInTheDownloadsFolderOrHome_data();
    void saveDialogsOpenInTheDownloadsFolderOrHome();

private:
    // Replaces "{local}", "{server}" in a row's address.
    QString address(QString text) const;
    AttachmentSources sources();

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<MediaHttpServer> server_;
    std::unique_ptr<UrlFileCache> cache_;
    // Shared because the opener functions are handed the host as a shared pointer; the test keeps
    // its own reference to read the records afterwards.
    std::shared_ptr<RecordingHost> host_;
    QString secretPath_;
    // One "url|key|nonce|extension" entry for each call of the decrypt source.
    QStringList decrypted_;
};

// If a QVERIFY fails here, Qt Test does not run the test function for that row, so the tests can
// use the fixtures without checking them again.
void TestAttachmentOpener::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    secretPath_ = root_->filePath(QStringLiteral("home/secret.key"));
    QVERIFY(QDir().mkpath(QFileInfo(secretPath_).absolutePath()));
    QVERIFY(writeFile(secretPath_, kSecret));
    server_ = std::make_unique<MediaHttpServer>();
    server_->setBody(QStringLiteral("/files/report.pdf"), kDocument);
    server_->setBody(QStringLiteral("/files/photo.jpg"), QByteArray("jpeg"));
    // Folder and index file are new for each row, so nothing fetched by an earlier row can answer
    // a later one and change its request count.
    cache_ = std::make_unique<UrlFileCache>(root_->filePath(QStringLiteral("cache")),
                                            root_->filePath(QStringLiteral("cache.json")));
    host_ = std::make_shared<RecordingHost>();
    // Only named, not created. A save below it therefore succeeds only if the missing folders are
    // made on the way.
    host_->downloads = root_->filePath(QStringLiteral("Downloads"));
    // The test object lives through all rows, so this list has to be emptied by hand while the
    // other fixtures are simply rebuilt.
    decrypted_.clear();
}

// root_ goes last because its destructor deletes the folder that holds the cache's files.
void TestAttachmentOpener::cleanup()
{
    host_.reset();
    cache_.reset();
    server_.reset();
    root_.reset();
}

QString TestAttachmentOpener::address(QString text) const
{
    text.replace(QLatin1String("{local}"), secretPath_);
    text.replace(QLatin1String("{server}"), server_->url(QString()));
    return text;
}

AttachmentSources TestAttachmentOpener::sources()
{
    AttachmentSources sources;
    UrlFileCache *cache = cache_.get();
    sources.download = [cache](QString url) { return cache->ensureLocal(std::move(url)); };
    // The encrypted-media resolver stands in as a file of known plaintext per call.
    const QString plainPath = root_->filePath(QStringLiteral("plain"));
    QStringList *calls = &decrypted_;
    sources.decrypt = [plainPath, calls](QString url, QString key, QString nonce,
                                         QString extension) -> QCoro::Task<QString> {
        calls->append(url + QLatin1Char('|') + key + QLatin1Char('|') + nonce + QLatin1Char('|') + extension);
        // The extension brings its own dot: "plain" and ".jpg" give "plain.jpg", and an empty
        // extension leaves "plain".
        const QString path = plainPath + extension;
        writeFile(path, kPlaintext);
        // The outer lambda is an ordinary function that does its work when called; only this inner
        // one is a coroutine. It captures nothing and takes the path as a parameter, which is kept
        // in the coroutine frame. A coroutine that used captures would depend on its lambda object
        // still existing when it runs.
        return [](QString result) -> QCoro::Task<QString> { co_return result; }(path);
    };
    return sources;
}

// The false rows are web addresses of pictures, video and audio. Local addresses give true even
// with a picture or video type, and so do web addresses of any other or unknown kind.
void TestAttachmentOpener::preferLocalOpen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("prefer");
    // clang-format off
    QTest::newRow("local path") << "/home/u/a.jpg" << "image/jpeg" << true;
    QTest::newRow("file URI") << "file:///home/u/a.mp4" << "video/mp4" << true;
    QTest::newRow("picture by MIME") << "https://h/x" << "image/png" << false;
    // No MIME type is given, so the ending has to decide, and it must match in upper case too.
    QTest::newRow("picture by ending") << "https://h/x.JPEG" << QString() << false;
    QTest::newRow("video by MIME") << "https://h/x" << "video/webm" << false;
    // A generic MIME type does not settle the question; the .m4v ending still marks this as video.
    QTest::newRow("video by ending") << "http://h/x.m4v" << "application/octet-stream" << false;
    QTest::newRow("audio") << "https://h/x.m4a" << "audio/mp4" << false;
    QTest::newRow("PDF") << "https://h/x.pdf" << "application/pdf" << true;
    QTest::newRow("unknown") << "https://h/x" << QString() << true;
    // clang-format on
}

void TestAttachmentOpener::preferLocalOpen()
{
    QFETCH(QString, url);
    QFETCH(QString, mime);
    QFETCH(bool, prefer);
    QCOMPARE(chatAttachmentPreferLocalOpen(url, mime), prefer);
}

// The rows pin a fixed table rather than the system's MIME database, whose preferred endings may
// differ between machines.
void TestAttachmentOpener::extensionForMime_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("extension");
    // clang-format off
    QTest::newRow("jpeg") << "image/jpeg" << ".jpg";
    // MIME types are compared without regard to case.
    QTest::newRow("upper case") << "IMAGE/PNG" << ".png";
    QTest::newRow("audio mp4 is mp4, not m4a") << "audio/mp4" << ".mp4";
    QTest::newRow("audio mpeg is mp3") << "audio/mpeg" << ".mp3";
    QTest::newRow("video mpeg is mp3 too") << "video/mpeg" << ".mp3";
    QTest::newRow("quicktime") << "video/quicktime" << ".mov";
    QTest::newRow("opus") << "audio/opus" << ".ogg";
    QTest::newRow("x-m4a") << "audio/x-m4a" << ".m4a";
    QTest::newRow("pdf") << "application/pdf" << ".pdf";
    QTest::newRow("unknown") << "application/zip" << QString();
    QTest::newRow("empty") << QString() << QString();
    // clang-format on
}

void TestAttachmentOpener::extensionForMime()
{
    QFETCH(QString, mime);
    QFETCH(QString, extension);
    // The namespace is needed: inside the class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(varnel::extensionForMime(mime), extension);
}

// The rows fix the order of the candidates: the given name, then the local file's name, then the
// last part of the URL path, and "download" when none of them is usable. A candidate that is empty
// once cleaned passes the turn to the next.
void TestAttachmentOpener::suggestedSaveName_data()
{
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("suggested");
    // clang-format off
    QTest::newRow("given name, trimmed") << "/c/k.bin" << "  Report.pdf " << "https://h/a.pdf" << "Report.pdf";
    // Only the part after the last slash is kept, so a name cannot lead the save out of the chosen
    // folder. The leading dot stays.
    QTest::newRow("given name loses its folders") << "/c/k.bin" << "../../.bashrc" << QString() << ".bashrc";
    QTest::newRow("local file next") << "/c/0ab.pdf" << " " << "https://h/a.pdf" << "0ab.pdf";
    // A local file called just ".bin" has no real name to offer, while "k.bin" would count as one.
    QTest::newRow("bare .bin is skipped") << "/c/.bin" << QString() << "https://h/up/a.pdf" << "a.pdf";
    // The query is not part of the name: "clip.mov?x=1" gives "clip.mov".
    QTest::newRow("URL path last") << QString() << QString() << "https://h/up/clip.mov?x=1" << "clip.mov";
    QTest::newRow("nothing gives download") << QString() << QString() << "https://h/" << "download";
    // Backslashes separate folders here too, although the local system may allow them inside a
    // file name.
    QTest::newRow("backslash folders are dropped") << "/c/k.bin" << "..\\..\\run.bat" << QString() << "run.bat";
    // The newline, the bell and the delete character are taken out and the rest closes up to
    // "ab.pdf".
    QTest::newRow("control characters go") << "/c/k.bin" << "a\nb\a\x7f.pdf" << QString() << "ab.pdf";
    // U+202E makes the text after it display from right to left, so this name would look like
    // "invoiceexe.pdf" while ending in .exe. The escape takes exactly four digits, so the "f"
    // after it belongs to the name.
    QTest::newRow("a right-to-left override goes")
        << "/c/k.bin" << QString::fromUtf8("invoice\u202Efdp.exe") << QString() << "invoicefdp.exe";
    // "..", having no separator, survives the folder step and needs its own refusal; the local
    // file's name is used instead.
    QTest::newRow("dot dot is refused") << "/c/0ab.pdf" << ".." << "https://h/a.pdf" << "0ab.pdf";
    QTest::newRow("a lone dot is refused") << QString() << " . " << "https://h/up/a.pdf" << "a.pdf";
    QTest::newRow("only a separator is refused") << QString() << "/" << "https://h/" << "download";
    // 300 letters and ".pdf" make 304 characters. The result has 120: the letters are cut to 116
    // so that the four of the ending still fit.
    QTest::newRow("a long name is cut, keeping its extension")
        << "/c/k.bin" << QString(300, QLatin1Char('x')) + ".pdf" << QString() << QString(116, QLatin1Char('x')) + ".pdf";
    // clang-format on
}

void TestAttachmentOpener::suggestedSaveName()
{
    QFETCH(QString, localPath);
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, suggested);
    QCOMPARE(varnel::suggestedSaveName(localPath, name, url), suggested);
}

// An attachment counts as created here when the message is outgoing, carries no sender device and
// is still sending or has failed. This flag is what later allows a local path to be read, so each
// row that breaks one of the conditions must give false.
void TestAttachmentOpener::createdHere_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<bool>("fromDevice");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("createdHere");
    // Qt Test wants each streamed value in the column's exact type, so the statuses are passed as
    // int here and in the rows.
    const int sending = DeliveryStatus::kSending;
    // clang-format off
    QTest::newRow("sent from this device") << true << false << sending << true;
    // Outgoing alone is not enough: a sender device id marks a message that came in from
    // elsewhere, and its path would refer to another machine.
    QTest::newRow("own message from another device") << true << true << sending << false;
    QTest::newRow("received") << false << false << sending << false;
    QTest::newRow("received encrypted") << false << true << sending << false;
    // A failed upload was never replaced by a server copy, so its address still names the local
    // original.
    QTest::newRow("own upload that failed") << true << false << int(DeliveryStatus::kFailed) << true;
    QTest::newRow("own plain copy from the server") << true << false << int(DeliveryStatus::kSent) << false;
    QTest::newRow("own copy, displayed") << true << false << int(DeliveryStatus::kDisplayed) << false;
    // clang-format on
}

void TestAttachmentOpener::createdHere()
{
    QFETCH(bool, outgoing);
    QFETCH(bool, fromDevice);
    QFETCH(int, status);
    QFETCH(bool, createdHere);
    ChatMessage message;
    message.isOutgoing = outgoing;
    message.deliveryStatus = status;
    // Left unset otherwise; the rows differ in whether the id is present.
    if (fromDevice)
        message.senderDeviceId = 42;
    message.attachment.url = QStringLiteral("file:///tmp/a.jpg");
    message.attachment.key = QStringLiteral("k");
    message.attachment.nonce = QStringLiteral("n");
    message.attachment.mime = QStringLiteral("image/jpeg");
    message.attachment.name = QStringLiteral("a.jpg");
    const ChatAttachment attachment = ChatAttachment::fromMessage(message);
    QCOMPARE(attachment.createdHere, createdHere);
    QCOMPARE(attachment.url, QStringLiteral("file:///tmp/a.jpg"));
    // One comparison for four fields. The values differ, so swapping key and nonce would give
    // "nk..." and fail.
    QCOMPARE(attachment.key + attachment.nonce + attachment.mime + attachment.name,
             QStringLiteral("knimage/jpega.jpg"));
}

// Each row states the whole outcome of opening: launched, saved, or refused with a notice, and how
// many requests reached the server.
void TestAttachmentOpener::openFromRow_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("createdHere");
    QTest::addColumn<bool>("launched"); // the URL went to the launcher
    QTest::addColumn<QString>("saved"); // which bytes the chosen file holds: document, plain, secret, none
    QTest::addColumn<int>("requests");

    // Qt Test calls the data function before init(), when neither the server's port nor the
    // secret's path exists, so the rows carry placeholders that address() fills in later.
    const QString photo = QStringLiteral("{server}/files/photo.jpg");
    const QString local = QStringLiteral("{local}");
    const QString localUri = QStringLiteral("file://{local}");
    // clang-format off
    QTest::newRow("picture over http without key is launched")
        << photo << "" << "image/jpeg" << false << true << "none" << 0;
    // The server has no such path, which does not matter: the address goes to the launcher and is
    // not requested here.
    QTest::newRow("audio over http without key is launched")
        << "{server}/a/v" << "" << "audio/mp4" << false << true << "none" << 0;
    QTest::newRow("PDF is downloaded and offered")
        << "{server}/files/report.pdf" << "" << "application/pdf" << false << false << "document" << 1;
    QTest::newRow("keyed picture is decrypted and offered")
        << photo << "key" << "image/jpeg" << false << false << "plain" << 0;
    // The request is made and answered with 404, so it counts as one although nothing is saved.
    QTest::newRow("download failure is a notice")
        << "{server}/files/gone.pdf" << "" << "application/pdf" << false << false << "none" << 1;
    QTest::newRow("own file URI is offered") << localUri << "" << "image/jpeg" << true << false << "secret" << 0;
    QTest::newRow("own bare path is offered") << local << "" << "application/pdf" << true << false << "secret" << 0;
    // Same address as the own file URI above but without createdHere. The file exists and is
    // readable, so only the flag can be the reason for the refusal.
    QTest::newRow("peer's file URI is never read")
        << localUri << "" << "application/pdf" << false << false << "none" << 0;
    QTest::newRow("peer's bare path is never read") << local << "" << "image/png" << false << false << "none" << 0;
    // A key must not open a second way to local files: the decrypt source is not even called.
    QTest::newRow("peer's keyed file URI is never decrypted")
        << localUri << "key" << "image/png" << false << false << "none" << 0;
    // The picture type would send an http address to the launcher, so it is the scheme that stops
    // this one.
    QTest::newRow("peer's other scheme is never launched")
        << "smb://host/a.jpg" << "" << "image/jpeg" << false << false << "none" << 0;
    // clang-format on
}

void TestAttachmentOpener::openFromRow()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, mime);
    QFETCH(bool, createdHere);
    QFETCH(bool, launched);
    QFETCH(QString, saved);
    QFETCH(int, requests);
    // "none" is not in the table, so value() gives empty bytes, and an empty expected stands for
    // "nothing saved" in the checks below.
    const QHash<QString, QByteArray> contents{{QStringLiteral("document"), kDocument},
                                              {QStringLiteral("plain"), kPlaintext},
                                              {QStringLiteral("secret"), kSecret}};
    const QByteArray expected = contents.value(saved);

    const QString chosen = host_->downloads + QStringLiteral("/sub/chosen.pdf");
    // Set for every row, also those that should not ask. A save that happened by mistake would
    // then create this file and be noticed.
    host_->choice = chosen;
    ChatAttachment attachment;
    attachment.url = address(url);
    attachment.key = key;
    attachment.nonce = key.isEmpty() ? QString() : QStringLiteral("nonce");
    attachment.mime = mime;
    attachment.createdHere = createdHere;
    test::await(openChatAttachmentUrl(host_, attachment, sources()));

    QCOMPARE(host_->launched, launched ? QStringList{address(url)} : QStringList());
    // Three outcomes: a saved file has its own notice, a launched address has none, and anything
    // else must report the failure.
    QStringList notices;
    if (!expected.isEmpty())
        notices.append(QStringLiteral("Saved chosen.pdf"));
    else if (!launched)
        notices.append(QStringLiteral("Could not download file"));
    QCOMPARE(host_->notices, notices);
    // One 4000 ms entry per expected notice, and an empty list when there is none.
    QCOMPARE(host_->durations, QList<std::chrono::milliseconds>(notices.size(), std::chrono::milliseconds(4000)));
    QCOMPARE(server_->requests(), requests);
    QCOMPARE(QFileInfo::exists(chosen), !expected.isEmpty());
    QCOMPARE(readAll(chosen), expected);
    QCOMPARE(host_->dialogs.size(), expected.isEmpty() ? 0 : 1);
    if (!host_->dialogs.isEmpty())
        QVERIFY(host_->dialogs.first().startsWith(host_->downloads + QLatin1Char('|')));
    if (saved == QLatin1String("plain"))
        QCOMPARE(decrypted_, QStringList{address(url) + QStringLiteral("|key|nonce|.jpg")});
    else
        QCOMPARE(decrypted_, QStringList());
    // The secret is where it was, untouched, whatever the row did.
    QCOMPARE(readAll(secretPath_), kSecret);
}

// The host can lose its view at two moments. The first run hides it from the start, the second
// only once the dialog has been opened.
void TestAttachmentOpener::viewGoneMeanwhileShowsNothing()
{
    // Gone before the dialog: nothing is asked.
    host_->choice = host_->downloads + QStringLiteral("/a.pdf");
    host_->shown = false;
    ChatAttachment attachment;
    attachment.url = server_->url(QStringLiteral("/files/report.pdf"));
    test::await(openChatFileAttachment(host_, attachment, sources()));
    QCOMPARE(host_->dialogs, QStringList());
    QCOMPARE(host_->notices, QStringList());

    // Gone while the dialog was open: the file is saved, no notice is shown.
    host_->shown = true;
    // Makes the host hide itself inside chooseSaveFile(), after shown was set back to true for
    // this run.
    host_->hideWhenAsked = true;
    test::await(openChatFileAttachment(host_, attachment, sources()));
    // The count covers both runs, so one means that only the second asked.
    QCOMPARE(host_->dialogs.size(), 1);
    QCOMPARE(readAll(*host_->choice), kDocument);
    QCOMPARE(host_->notices, QStringList());
}

// A launcher that answers false must surface as an exception through the awaited task, not end as
// a quiet success.
void TestAttachmentOpener::launcherRefusalReachesTheCaller()
{
    host_->launchAccepted = false;
    ChatAttachment attachment;
    attachment.url = server_->url(QStringLiteral("/files/photo.jpg"));
    attachment.mime = QStringLiteral("image/jpeg");
    QVERIFY_THROWS_EXCEPTION(std::exception, test::await(openChatAttachmentUrl(host_, attachment, sources())));
    // The address was tried once; the refusal did not lead to a second attempt.
    QCOMPARE(host_->launched.size(), 1);
}

// The column "chooses" tells whether the dialog gives a path or is cancelled. The failing rows do
// choose one, so a missing file there is due to the source and not to the dialog.
void TestAttachmentOpener::download_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("createdHere");
    QTest::addColumn<bool>("chooses");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("saved");

    // clang-format off
    QTest::newRow("picture saved")
        << "{server}/files/photo.jpg" << "" << false << true << "ChatDownloadResult.savedFile" << QByteArray("jpeg");
    QTest::newRow("keyed picture saved decrypted")
        << "{server}/files/photo.jpg" << "key" << false << true << "ChatDownloadResult.savedFile" << kPlaintext;
    QTest::newRow("dialog cancelled")
        << "{server}/files/photo.jpg" << "" << false << false << "ChatDownloadResult.cancelled" << QByteArray();
    QTest::newRow("download failed")
        << "{server}/files/missing.jpg" << "" << false << true << "ChatDownloadResult.failed" << QByteArray();
    QTest::newRow("own local file saved")
        << "file://{local}" << "" << true << true << "ChatDownloadResult.savedFile" << kSecret;
    QTest::newRow("peer's local file refused")
        << "file://{local}" << "" << false << true << "ChatDownloadResult.failed" << QByteArray();
    QTest::newRow("peer's bare path refused")
        << "{local}" << "" << false << true << "ChatDownloadResult.failed" << QByteArray();
    // clang-format on
}

// Drives downloadChatAttachment(), which reports through its return value: the same checks for
// every row require that nothing is launched and no notice appears, not even after a failure.
void TestAttachmentOpener::download()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(bool, createdHere);
    QFETCH(bool, chooses);
    QFETCH(QString, result);
    QFETCH(QByteArray, saved);

    // Neither "Pictures" nor "new" exists yet, so saving has to create both.
    const QString chosen = root_->filePath(QStringLiteral("Pictures/new/saved.jpg"));
    if (chooses)
        host_->choice = chosen;
    ChatAttachment attachment;
    attachment.url = address(url);
    attachment.key = key;
    attachment.nonce = key.isEmpty() ? QString() : QStringLiteral("nonce");
    attachment.mime = QStringLiteral("image/jpeg");
    attachment.createdHere = createdHere;
    const ChatDownloadResult outcome = test::await(downloadChatAttachment(host_, attachment, sources()));
    QCOMPARE(toString(outcome), result);
    QCOMPARE(readAll(chosen), saved);
    // Tells a file that was never made from one left behind empty, which the comparison of
    // contents alone cannot do.
    QCOMPARE(QFileInfo::exists(chosen), !saved.isEmpty());
    QCOMPARE(host_->launched, QStringList());
    QCOMPARE(host_->notices, QStringList());
}

void TestAttachmentOpener::savingOverTheSourceKeepsIt()
{
    // Choosing the file itself (a local attachment saved where it already is) copies nothing and
    // must not truncate it.
    host_->choice = secretPath_;
    ChatAttachment attachment;
    attachment.url = secretPath_;
    attachment.createdHere = true;
    const ChatDownloadResult outcome = test::await(downloadChatAttachment(host_, attachment, sources()));
    QCOMPARE(toString(outcome), toString(ChatDownloadResult::savedFile));
    QCOMPARE(readAll(secretPath_), kSecret);

    // An existing different file at the chosen path is replaced whole.
    const QString existing = root_->filePath(QStringLiteral("Downloads/old.pdf"));
    QVERIFY(QDir().mkpath(QFileInfo(existing).absolutePath()));
    // 46 bytes, to be replaced by the 21 of the secret. Writing over the start without truncating
    // would leave a tail of 25 that the last check would see.
    QVERIFY(writeFile(existing, QByteArray("a much longer older file that was there before")));
    host_->choice = existing;
    QCOMPARE(toString(test::await(downloadChatAttachment(host_, attachment, sources()))),
             toString(ChatDownloadResult::savedFile));
    QCOMPARE(readAll(existing), kSecret);
}

// A folder is offered only if it exists; otherwise the dialog starts in home.
void TestAttachmentOpener::saveDialogsOpenInTheDownloadsFolderOrHome_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // the desktop's user-dirs.dirs; empty: none
    QTest::addColumn<QString>("made");        // the folder that exists under home; empty: none
    QTest::addColumn<QString>("expected");    // under home; "." for home itself
    QTest::newRow("the named downloads folder") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n") << "Fetched"
                                                << "Fetched";
    // The configured folder is missing, so its path must not be returned as it stands.
    QTest::newRow("the named folder does not exist: home") << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n") << ""
                                                           << ".";
    QTest::newRow("no user dirs, Downloads exists") << QByteArray() << "Downloads"
                                                    << "Downloads";
    QTest::newRow("no user dirs, no Downloads: home") << QByteArray() << ""
                                                      << ".";
}

// Runs the base class's own lookup in a made-up home, with the environment and the working
// directory changed for the duration of the row.
void TestAttachmentOpener::saveDialogsOpenInTheDownloadsFolderOrHome()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, made);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QTemporaryDir config;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // A failed check returns from the function early, so the restoring sits in a guard. Both
    // guards are declared after the temporary folders and therefore run before those are deleted.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        // qgetenv gives a null array for an unset variable. Writing that back as an empty value
        // would not be the same as unsetting it.
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    qputenv("HOME", home.path().toUtf8());
    // Points the lookup at an empty folder, so the user-dirs file of whoever runs the tests has no
    // influence.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    if (!userDirs.isEmpty())
        QVERIFY(writeFile(config.filePath(QStringLiteral("user-dirs.dirs")), userDirs));
    if (!made.isEmpty())
        QVERIFY(QDir(home.path()).mkpath(made));
    // The working directory is never where a dialog opens.
    const QString working = QDir::currentPath();
    // The working directory is neither home nor a folder below it, so a fallback to a relative
    // path would give a wrong result instead of matching by chance.
    QVERIFY(QDir::setCurrent(config.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(working); });

    // The plain host, since RecordingHost overrides the function under test.
    AttachmentHost host;
    // Home itself is written as ".", which filePath() turns into "<home>/."; cleanPath() removes
    // the tail so that both sides compare equal.
    QCOMPARE(QDir::cleanPath(host.downloadsDirectory()), QDir::cleanPath(QDir(home.path()).filePath(expected)));
}

// A core application is enough: sockets and tasks need an event loop, but no window system.
QTEST_GUILESS_MAIN(TestAttachmentOpener)
#include "test_attachment_opener.moc"
