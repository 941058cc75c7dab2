// Media between two people on their own services, stores, workers and key stores, through a
// throwaway Prosody with the product's modules and its HTTP upload. What goes up is sealed (the
// server keeps only ciphertext), arrives with its key and decrypts to the very bytes that were
// sent; a blob altered on the server gives an error, never bytes; an upload that the server
// takes and never answers fails the message after the stall time on the service's clock; the
// progress of an upload only rises; and a file larger than the server takes is refused before it
// asks for a slot.

#include "service_device.h"
#include "support/loopback_http_server.h"
#include "support/manual_clock.h"
#include "support/server_available.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/e2e/e2e_crypto.h"
#include "varnel/service/media/media_upload.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr int kWait = 20000;
// The upload component's limit in these tests: small, so an oversize file is cheap to make.
constexpr qint64 kUploadLimit = 262144;

QByteArray randomBytes(qsizetype size)
{
    QByteArray out(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(out.data()), size / 4);
    return out;
}

QByteArray picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x + y) % 256));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// One device of an account, on the service's clock when the test brings one; it records the
// progress of its uploads.
struct Device : ServiceDevice<> {
    MediaUploadProgress progress;

    Device(const TestServer &testServer, QString name, sorvo::Clock *clock = nullptr)
        : ServiceDevice(testServer, std::move(name), QStringLiteral("desk"))
    {
        options.clock = clock;
        options.uploadProgress = &progress;
        start();
    }
    // The service reports to the progress: it goes first.
    ~Device() { stop(); }

    bool ready() const { return encryptionUp(); }
};

bool isWebUrl(const std::optional<QString> &url)
{
    return url && (url->startsWith(QLatin1String("https://")) || url->startsWith(QLatin1String("http://")));
}

} // namespace

class TestMediaServer : public QObject {
    Q_OBJECT

    static constexpr int kPeople = 24;
    TestServer server_;
    QTemporaryDir plainCache_;
    int nextPerson_ = 0;

    static QString person(int n) { return QStringLiteral("p%1").arg(n); }
    static QStringList people()
    {
        QStringList all;
        for (int n = 0; n < kPeople; ++n)
            all.append(person(n));
        return all;
    }
    QString newPerson()
    {
        Q_ASSERT(nextPerson_ < kPeople);
        return person(nextPerson_++);
    }

    // Both connected, their keys published, each sees the other's device.
    static void pair(Device &a, Device &b)
    {
        a.connect();
        b.connect();
        QTRY_VERIFY_WITH_TIMEOUT(a.ready() && b.ready(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(a.seesDevices(b.bare()) && b.seesDevices(a.bare()), kWait);
    }

    // The message as the recipient stored it, once the sender's copy has its URL.
    static ChatMessage arrived(Device &from, Device &to, const ChatMessage &sent)
    {
        std::optional<ChatMessage> atSender;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT((atSender = from.byLocalId(sent.localId)) && isWebUrl(atSender->attachment.url) &&
                                         atSender->deliveryStatus >= 1,
                                     kWait);
        }();
        std::optional<ChatMessage> atRecipient;
        [&] { QTRY_VERIFY_WITH_TIMEOUT((atRecipient = to.byLocalId(sent.localId)).has_value(), kWait); }();
        return atRecipient.value_or(ChatMessage{});
    }

    QByteArray download(const QString &url)
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
        const std::unique_ptr<QNetworkReply> owned(reply);
        if (!waitUntil([reply] { return reply->isFinished(); }, std::chrono::milliseconds(kWait)))
            return QByteArray();
        return reply->readAll();
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        // A fresh pair of people per case: a second device of an account would first have to be
        // linked.
        TestServerOptions options = serviceServerOptions(people());
        options.uploadSettings = {QStringLiteral("http_file_share_size_limit = %1").arg(kUploadLimit),
                                  QStringLiteral("http_file_share_daily_quota = 100 * 1024 * 1024")};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        // The test's own downloads (and the resolver's plain GET) trust the test CA.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(server_.caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(tls);
        QVERIFY(plainCache_.isValid());
        E2eMediaResolver::setPlaintextDirectory(plainCache_.filePath(QStringLiteral("e2e_plaintext")));
    }

    // A picture, a file and a voice message from alice reach bob sealed: the server's copy is
    // not the plaintext, the key travels in the encrypted message, and bob's copy decrypts to
    // the same bytes, a picture with its size.
    void mediaArrivesSealedAndOpens_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("width"); // 0: none
        QTest::addColumn<int>("height");
        QTest::newRow("picture") << "media" << picture(120, 80) << "holiday <1> & \"2\".png"
                                 << "image/png" << 120 << 80;
        QTest::newRow("picture that does not decode")
            << "media" << QByteArray("not a png at all").repeated(100) << "broken.png"
            << "image/png" << 0 << 0;
        QTest::newRow("file") << "media" << randomBytes(150000) << "report.pdf"
                              << "application/pdf" << 0 << 0;
        QTest::newRow("voice message") << "voice" << randomBytes(40000) << "voice_1700000000000.m4a"
                                       << "audio/mp4" << 0 << 0;
    }
    void mediaArrivesSealedAndOpens()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(QString, mime);
        QFETCH(int, width);
        QFETCH(int, height);
        Device alice(server_, newPerson());
        Device bob(server_, newPerson());
        pair(alice, bob);

        // The picked file lives in alice's own folder; a voice recording goes after its upload.
        const QString localPath = alice.dir.filePath(fileName);
        {
            QFile file(localPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        ChatMessage sent;
        if (kind == u"voice") {
            const std::optional<ChatMessage> voice = await(alice.service->sendVoiceMessage(bob.bare(), localPath));
            QVERIFY(voice);
            sent = *voice;
        } else {
            sent = await(alice.service->sendMedia(bob.bare(), bytes, fileName, localPath, mime));
        }
        QCOMPARE(sent.attachment.url.value_or(QString()), localPath);
        QCOMPARE(sent.attachment.mime.value_or(QString()), mime);

        const ChatMessage received = arrived(alice, bob, sent);
        if (QTest::currentTestFailed())
            return;
        const ChatMessage own = *alice.byLocalId(sent.localId);
        // Delivered: the upload is over and its progress gone.
        QTRY_VERIFY_WITH_TIMEOUT(!alice.service->media().isUploading(sent.localId), kWait);
        QCOMPARE(alice.progress.of(sent.localId), std::nullopt);
        QCOMPARE(QFileInfo::exists(localPath), kind != u"voice");

        // The server holds only ciphertext, under a random name, and the digest is of it.
        const QUrl url(*own.attachment.url);
        QVERIFY2(QRegularExpression(QStringLiteral("/[0-9a-f]{32}\\.bin$")).match(url.path()).hasMatch(),
                 qPrintable(url.toString()));
        const QByteArray stored = download(*own.attachment.url);
        QCOMPARE(stored.size(), bytes.size() + 16);
        QVERIFY(!stored.contains(bytes.left(64)));
        QCOMPARE(QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toBase64(),
                 own.attachment.sha256->toLatin1());
        QFile onDisk(server_.uploadedFilePath(url));
        QVERIFY2(onDisk.open(QIODevice::ReadOnly), qPrintable(onDisk.fileName()));
        QCOMPARE(onDisk.readAll(), stored);

        // bob's copy: the same URL and type, the key, the name and size the sender gave.
        QCOMPARE(received.attachment.url, own.attachment.url);
        QCOMPARE(received.attachment.mime, mime);
        QCOMPARE(received.attachment.key, own.attachment.key);
        QCOMPARE(received.attachment.nonce, own.attachment.nonce);
        QCOMPARE(received.attachment.name, fileName);
        QCOMPARE(received.attachment.size, qint64(bytes.size()));
        QCOMPARE(received.attachment.width.value_or(0), qint64(width));
        QCOMPARE(received.attachment.height.value_or(0), qint64(height));
        QCOMPARE(own.attachment.width.value_or(0), qint64(width));

        const QByteArray opened = await(
            E2eMediaResolver::bytes(*received.attachment.url, received.attachment.key, received.attachment.nonce));
        QCOMPARE(opened, bytes);
        const QString file = await(
            E2eMediaResolver::localPath(*received.attachment.url, received.attachment.key, received.attachment.nonce));
        QFile decrypted(file);
        QVERIFY(decrypted.open(QIODevice::ReadOnly));
        QCOMPARE(decrypted.readAll(), bytes);
    }

    // A blob changed on the server after the upload opens to an error on bob's side, never to
    // the bytes, and leaves no decrypted file.
    void alteredBlobIsAnError_data()
    {
        QTest::addColumn<int>("offset"); // negative: from the end (the tag)
        QTest::newRow("a ciphertext byte") << 10;
        QTest::newRow("a tag byte") << -1;
    }
    void alteredBlobIsAnError()
    {
        QFETCH(int, offset);
        Device alice(server_, newPerson());
        Device bob(server_, newPerson());
        pair(alice, bob);
        const QByteArray bytes = randomBytes(5000);
        const ChatMessage sent =
            await(alice.service->sendMedia(bob.bare(), bytes, QStringLiteral("notes.txt"), QString(), "text/plain"));
        // Bytes without a file of their own wait in a private copy in the account's directory,
        // which goes once they are uploaded.
        const QString copy = sent.attachment.url.value_or(QString());
        QVERIFY2(copy.startsWith(alice.dir.filePath(QStringLiteral("outgoing_media/"))), qPrintable(copy));
        const ChatMessage received = arrived(alice, bob, sent);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(copy));
        const QString url = *received.attachment.url;

        QFile stored(server_.uploadedFilePath(QUrl(url)));
        QVERIFY2(stored.open(QIODevice::ReadWrite), qPrintable(stored.fileName()));
        QByteArray blob = stored.readAll();
        const qsizetype at = offset >= 0 ? offset : blob.size() + offset;
        blob[at] = char(blob[at] ^ 0x5a);
        QVERIFY(stored.seek(0));
        QCOMPARE(stored.write(blob), blob.size());
        stored.close();

        // A fresh URL key per row: nothing decrypted before can answer for it.
        bool failed = false;
        try {
            await(E2eMediaResolver::bytes(url, received.attachment.key, received.attachment.nonce));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        failed = false;
        try {
            await(E2eMediaResolver::localPath(url, received.attachment.key, received.attachment.nonce));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(!QFileInfo::exists(
            plainCache_.filePath(QStringLiteral("e2e_plaintext/") +
                                 E2eMediaResolver::cacheKey(url, received.attachment.key, received.attachment.nonce) +
                                 QStringLiteral(".bin"))));
    }

    // Progress of one upload starts at 0, only rises, ends at 1, and is gone once the message is
    // delivered; the public upload reports the same way, ending at 1.
    void progressRisesToOne()
    {
        Device alice(server_, newPerson());
        Device bob(server_, newPerson());
        pair(alice, bob);
        QHash<QString, QList<double>> seen;
        QObject::connect(&alice.progress, &MediaUploadProgress::changed, &alice.progress,
                         [&](const QString &key) { seen[key].append(alice.progress.of(key).value_or(-1)); });
        const QByteArray bytes = randomBytes(200000); // four chunks and a bit
        const ChatMessage sent =
            await(alice.service->sendMedia(bob.bare(), bytes, QStringLiteral("big.bin"), QString(), "application/zip"));
        arrived(alice, bob, sent);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!alice.progress.of(sent.localId), kWait);
        const QList<double> values = seen.value(sent.localId);
        QVERIFY2(values.size() >= 5, qPrintable(QString::number(values.size())));
        QCOMPARE(values.first(), 0.0);
        QCOMPARE(values.last(), -1.0); // cleared
        QCOMPARE(values.at(values.size() - 2), 1.0);
        for (int i = 1; i < values.size() - 1; ++i)
            QVERIFY2(values.at(i) >= values.at(i - 1), qPrintable(QStringLiteral("step %1").arg(i)));
        QVERIFY(values.at(2) > 0.0 && values.at(2) < 1.0);

        QList<double> direct;
        const std::optional<QString> url = await(
            alice.service->uploadFile(randomBytes(140000), QStringLiteral("log.txt"), QStringLiteral("text/plain"),
                                      [&direct](double fraction) { direct.append(fraction); }));
        QVERIFY(isWebUrl(url));
        QVERIFY(direct.size() >= 3);
        QCOMPARE(direct.last(), 1.0);
        QVERIFY(std::is_sorted(direct.cbegin(), direct.cend()));
    }

    // Larger than the component takes: refused before anything is sealed or a slot is asked for,
    // the message fails, and the server never issued a slot to this account.
    void oversizeIsRefusedBeforeAnyRequest()
    {
        Device alice(server_, newPerson());
        Device bob(server_, newPerson());
        pair(alice, bob);
        QSignalSpy failures(&alice.service->media(), &MediaUpload::uploadFailed);
        // The ciphertext is 16 bytes longer than the plaintext: a file of exactly the limit is too
        // large once sealed.
        const ChatMessage sent =
            await(alice.service->sendMedia(bob.bare(), randomBytes(kUploadLimit), QStringLiteral("huge.iso"), QString(),
                                           "application/x-iso9660-image"));
        // The failure is told once the message is stored failed.
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, kWait);
        QCOMPARE(alice.status(sent.localId), 3);
        QCOMPARE(failures.first().at(0).toString(), sent.localId);
        QCOMPARE(toString(failures.first().at(1).value<UploadFailure>()), toString(UploadFailure::tooLarge));
        QCOMPARE(alice.service->media().knownMaxFileSize(), std::optional<qint64>(kUploadLimit));
        QTRY_VERIFY_WITH_TIMEOUT(!alice.service->media().isUploading(sent.localId), kWait);
        QCOMPARE(alice.progress.of(sent.localId), std::nullopt);

        const std::optional<QString> url = await(
            alice.service->uploadFile(randomBytes(kUploadLimit + 1), QStringLiteral("a.bin"), QStringLiteral("x/y")));
        QVERIFY(!url);
        QVERIFY(!server_.log().contains("Issuing upload slot to " + alice.bare().toUtf8()));

        // Just under the limit once sealed still goes.
        const std::optional<QString> fits =
            await(alice.service->uploadFile(randomBytes(kUploadLimit), QStringLiteral("b.bin"), QStringLiteral("x/y")));
        QVERIFY(isWebUrl(fits));
    }

    // A PUT to a server that takes the body and never answers: after the stall time without
    // progress on the service's clock the message fails, the upload is no longer in flight, and
    // a retry uploads again.
    void stalledUploadFailsAndCanBeRetried()
    {
        LoopbackHttpServer silent{LoopbackHttpServer::Unknown::unanswered};
        QVERIFY(silent.port() != 0);
        TestServer stallServer;
        TestServerOptions options = serviceServerOptions({"ivy"});
        options.uploadSettings = {QStringLiteral("http_external_url = \"http://127.0.0.1:%1/\"").arg(silent.port())};
        QVERIFY2(stallServer.start(options), qPrintable(stallServer.errorString()));

        ManualClock clock;
        Device ivy(stallServer, QStringLiteral("ivy"), &clock);
        ivy.connect();
        QTRY_VERIFY_WITH_TIMEOUT(ivy.service->isSessionReady(), kWait);
        QSignalSpy failures(&ivy.service->media(), &MediaUpload::uploadFailed);

        const QByteArray bytes = randomBytes(100000);
        const qint64 sealedSize = bytes.size() + 16;
        const ChatMessage sent =
            await(ivy.service->sendMedia(QStringLiteral("someone@") + stallServer.domain(), bytes,
                                         QStringLiteral("slow.bin"), QString(), "application/zip"));
        // The whole body was handed over and reached the server, which says nothing.
        QTRY_VERIFY_WITH_TIMEOUT(silent.received(0, sealedSize), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(ivy.progress.of(sent.localId), std::optional<double>(1.0), kWait);
        QVERIFY(silent.received(0).startsWith("PUT "));

        clock.advance(MediaUpload::kStallTimeout - std::chrono::milliseconds(1));
        QVERIFY(settle());
        QCOMPARE(ivy.status(sent.localId), 0);
        QVERIFY(ivy.service->media().isUploading(sent.localId));
        QCOMPARE(failures.count(), 0);

        clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, kWait);
        QCOMPARE(ivy.status(sent.localId), 3);
        QTRY_VERIFY_WITH_TIMEOUT(!ivy.service->media().isUploading(sent.localId), kWait);
        QCOMPARE(toString(failures.first().at(1).value<UploadFailure>()), toString(UploadFailure::stalled));
        QCOMPARE(ivy.progress.of(sent.localId), std::nullopt);

        // The retry is not blocked by the abandoned one: a second PUT arrives.
        ivy.service->resendMessage(*ivy.byLocalId(sent.localId));
        QTRY_VERIFY_WITH_TIMEOUT(silent.received(1, sealedSize), kWait);
        QVERIFY(ivy.service->media().isUploading(sent.localId));
    }
};

QTEST_GUILESS_MAIN(TestMediaServer)
#include "test_media_server.moc"
