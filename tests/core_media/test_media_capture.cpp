// What the composer captures and the rows watch: clipboard images and pasted images, private
// copies of outgoing bytes, the upload overlay's indicator and the voice recorder (with a fake
// platform recorder, and the real one on a machine without a microphone).

#include "varnel/core/chat/upload_progress_watcher.h"
#include "varnel/core/media/clipboard_image.h"
#include "varnel/core/media/voice_recorder.h"
#include "varnel/service/media/local_preview.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/async/completion.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMediaDevices>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// Gives the permission bits, or -1 when the path cannot be examined, which matches no expected
// mode. The mask drops the file type: a private regular file has 0100600 and comes out as 0600.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Empty for a missing file as well as for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The platform recorder as the tests drive it: writes a file on start, hands it back on stop,
// and can hold a start until the test lets it go.
class FakeAudioRecorder final : public AudioRecorder {
public:
    // Settings the test changes and records it reads. It is shared because VoiceRecorder owns the
    // fake and may destroy it while the test still needs the records.
    struct Script {
        bool permission = true;
        QString startFailure;
        bool holdStart = false;
        bool stopGivesNoFile = false;
        QStringList calls;
        VoiceRecordingSettings settings;
        // Set once a held start has reached its waiting point, which is what a test can wait for.
        std::shared_ptr<sorvo::Completion<bool>> held;
        bool recorderGone = false;
    };

    explicit FakeAudioRecorder(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    // Ends a start that is still waiting. The flag is set before the completion, so the resumed
    // coroutine learns that its recorder is gone before it could touch a member.
    ~FakeAudioRecorder() override
    {
        script_->recorderGone = true;
        if (script_->held)
            script_->held->complete(false);
    }

    QCoro::Task<bool> hasPermission() override
    {
        script_->calls.append(QStringLiteral("permission"));
        co_return script_->permission;
    }

    QCoro::Task<> start(QString path, VoiceRecordingSettings settings) override
    {
        // A copy in the coroutine frame. After the wait the recorder may no longer exist, so
        // script_ cannot be used there, while this pointer keeps the script alive.
        std::shared_ptr<Script> script = script_;
        script->calls.append(QLatin1String("start ") + QFileInfo(path).fileName());
        script->settings = settings;
        // Thrown before the file is opened, like a device that never began to record.
        if (!script->startFailure.isEmpty())
            throw VoiceRecorderError(script->startFailure.toStdString());
        // Written before the possible wait, so a start that is broken off leaves a real file for
        // VoiceRecorder to remove.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("m4a");
        file.close();
        if (script->holdStart) {
            script->held = std::make_shared<sorvo::Completion<bool>>();
            sorvo::Completion<bool> &waiting = *script->held;
            co_await waiting;
            if (script->recorderGone)
                co_return;
        }
        // Reached only by a start that ran to its end; a stop() before that has no path to return.
        path_ = path;
    }

    QCoro::Task<QString> stop() override
    {
        script_->calls.append(QStringLiteral("stop"));
        // Taking the path also clears it, so a second stop() would return an empty one.
        const QString path = std::exchange(path_, QString());
        co_return script_->stopGivesNoFile ? QString() : path;
    }

    // Forgets the path but leaves the file on disk. When a test finds the file gone after a
    // cancel, VoiceRecorder itself has deleted it.
    QCoro::Task<> cancel() override
    {
        script_->calls.append(QStringLiteral("cancel"));
        path_.clear();
        co_return;
    }

private:
    std::shared_ptr<Script> script_;
    QString path_;
};

// Every pixel has its own colour, so a shifted or mirrored copy would not compare equal. The
// largest values are 6 * 30 = 180 and 4 * 50 = 200, within a byte, and full opacity keeps alpha
// handling from altering colours.
QImage testImage()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 30, y * 50, 200, 255));
    }
    return image;
}

} // namespace

class TestMediaCapture : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clipboardImageRoundTrip();
    void clipboardWithoutImageGivesNone_data();
    void clipboardWithoutImageGivesNone();
    void pasteControlDeliversOnlyImageBytes_data();
    void pasteControlDeliversOnlyImageBytes();
    void pastedImageIsSavedPrivately();

    void uploadIndicator_data();
    void uploadIndicator();
    void watcherFollowsOnlyItsKey();
    void watcherWithoutKeyStaysStill();

    void safeAttachmentFileName_data();
    void safeAttachmentFileName();
    void outgoingCopyIsPrivateAndNew();
    void existingLocalPathIsKept();

    void recordingRunsThroughItsStates();
    void recordingsGetTheirOwnFiles();
    void cancelDeletesTheRecording();
    void stopWithoutAFileFails();
    void failedStartLeavesNothing();
    void disposeDuringStartEndsTheWait();
    void systemRecorderWithoutMicrophone();

private:
    std::unique_ptr<VoiceRecorder> makeRecorder(test::ManualClock &clock);

    std::unique_ptr<QTemporaryDir> root_;
    // Made anew for each row and passed to the fake by makeRecorder(); tests may change it after
    // the recorder was built.
    std::shared_ptr<FakeAudioRecorder::Script> script_;
};

void TestMediaCapture::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    script_ = std::make_shared<FakeAudioRecorder::Script>();
}

// The clipboard belongs to the whole application, so content left there would reach the next row.
void TestMediaCapture::cleanup()
{
    QGuiApplication::clipboard()->clear();
    root_.reset();
}

// The "data" folder is not created here; the recorder has to do that. The recorder goes on reading
// the clock, so each test declares the clock first and it is destroyed last.
std::unique_ptr<VoiceRecorder> TestMediaCapture::makeRecorder(test::ManualClock &clock)
{
    return std::make_unique<VoiceRecorder>(std::make_unique<FakeAudioRecorder>(script_),
                                           root_->filePath(QStringLiteral("data")), clock);
}

void TestMediaCapture::clipboardImageRoundTrip()
{
    const QImage image = testImage();
    QGuiApplication::clipboard()->setImage(image);
    QVERIFY(ClipboardImage::hasImage());
    const std::optional<QByteArray> bytes = ClipboardImage::read();
    QVERIFY(bytes.has_value());
    // The eight-byte PNG signature: the image is handed over encoded, not as raw pixels.
    QVERIFY(bytes->startsWith("\x89PNG\r\n\x1a\n"));
    QImage decoded;
    QVERIFY(decoded.loadFromData(*bytes, "PNG"));
    // QImage's comparison also looks at the format, and the PNG reader may choose another than the
    // original's.
    QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), image);
}

void TestMediaCapture::clipboardWithoutImageGivesNone_data()
{
    QTest::addColumn<QString>("content");
    // clang-format off
    QTest::newRow("empty clipboard") << QString();
    QTest::newRow("text only") << "some text";
    QTest::newRow("image MIME type with bytes that are no image") << "broken image";
    // clang-format on
}

// Sets up one of three clipboard states, then checks the direct read and the answers by method
// name.
void TestMediaCapture::clipboardWithoutImageGivesNone()
{
    QFETCH(QString, content);
    if (content == QLatin1String("broken image")) {
        auto *data = new QMimeData();
        data->setData(QStringLiteral("image/png"), QByteArray("not a png"));
        // The clipboard takes ownership of the data object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    } else if (!content.isEmpty()) {
        QGuiApplication::clipboard()->setText(content);
    } else {
        QGuiApplication::clipboard()->clear();
    }
    QVERIFY(!ClipboardImage::read().has_value());
    // No image is answered with an empty byte array, a valid variant, while an unsupported method
    // gets an invalid one.
    QCOMPARE(ClipboardImage::answerClipboard(QStringLiteral("getImage")), QVariant(QByteArray()));
    QCOMPARE(ClipboardImage::answerClipboard(QStringLiteral("setImage")), QVariant());
    // For the broken image the type promises a picture that read() cannot decode, so hasImage() is
    // not checked there.
    if (content != QLatin1String("broken image"))
        QVERIFY(!ClipboardImage::hasImage());
}

void TestMediaCapture::pasteControlDeliversOnlyImageBytes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("delivered");
    // clang-format off
    QTest::newRow("image bytes") << "onPasteImage" << QVariant(QByteArray("png")) << 1;
    // A QVariant holding an empty QByteArray is still valid and of the right type, so it is
    // delivered.
    QTest::newRow("empty bytes still a byte list") << "onPasteImage" << QVariant(QByteArray()) << 1;
    // The type decides, not the content: the same letters as a string are dropped.
    QTest::newRow("text argument dropped") << "onPasteImage" << QVariant(QStringLiteral("png")) << 0;
    QTest::newRow("no argument dropped") << "onPasteImage" << QVariant() << 0;
    QTest::newRow("other method dropped") << "onPasteText" << QVariant(QByteArray("png")) << 0;
    // clang-format on
}

// The sender is one shared instance, so the spy is created per row and counts only this row's
// signals.
void TestMediaCapture::pasteControlDeliversOnlyImageBytes()
{
    QFETCH(QString, method);
    QFETCH(QVariant, argument);
    QFETCH(int, delivered);
    QSignalSpy pasted(&ClipboardImage::instance(), &ClipboardImage::pasted);
    // Installing twice installs one handler: one report, one delivery.
    ClipboardImage::ensureListening();
    ClipboardImage::ensureListening();
    QCOMPARE(ClipboardImage::deliverPasteControl(method, argument), QVariant());
    QCOMPARE(pasted.size(), delivered);
    // Taking the first entry of an empty list is not allowed, so the argument is looked at only
    // when something was delivered.
    if (delivered == 1)
        QCOMPARE(pasted.first().first().toByteArray(), argument.toByteArray());
}

// The bytes only begin like a PNG and could not be decoded, so finding them unchanged shows that
// they are stored as they came, without being encoded again.
void TestMediaCapture::pastedImageIsSavedPrivately()
{
    const QString directory = root_->filePath(QStringLiteral("data/pasted"));
    const QByteArray bytes("\x89PNG exactly as received", 25);
    const QString first = ClipboardImage::savePastedImage(bytes, directory);
    QVERIFY(!first.isEmpty());
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("pasted.png"));
    // The file name is the same for every paste; a folder of its own with this prefix is what
    // keeps pastes apart.
    QVERIFY(QFileInfo(first).absolutePath().startsWith(directory + QStringLiteral("/varnel_paste_")));
    QCOMPARE(readAll(first), bytes);
    // Neither "data" nor "pasted" existed before, so the modes are those given at creation:
    // folders open to the owner only, and a file without rights for group or others.
    QCOMPARE(mode(directory), 0700);
    QCOMPARE(mode(QFileInfo(first).absolutePath()), 0700);
    QCOMPARE(mode(first), 0600);

    const QString second = ClipboardImage::savePastedImage(QByteArray("second"), directory);
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    // The second paste went elsewhere and did not overwrite the first.
    QCOMPARE(readAll(first), bytes);
}

// Only a value strictly between 0 and 1 draws an arc. All others spin and report 0.0, so an
// out-of-range number does not reach the drawing code.
void TestMediaCapture::uploadIndicator_data()
{
    QTest::addColumn<QVariant>("progress"); // a double, or nothing
    QTest::addColumn<bool>("determinate");
    QTest::addColumn<double>("value");
    // clang-format off
    QTest::newRow("no upload recorded spins") << QVariant() << false << 0.0;
    QTest::newRow("zero (stored, not begun) spins") << QVariant(0.0) << false << 0.0;
    QTest::newRow("fraction shows its arc") << QVariant(0.4) << true << 0.4;
    QTest::newRow("one (uploaded, not delivered) spins") << QVariant(1.0) << false << 0.0;
    QTest::newRow("above one spins") << QVariant(1.5) << false << 0.0;
    QTest::newRow("below zero spins") << QVariant(-0.1) << false << 0.0;
    // NaN compares false with everything, so a test that merely excludes values up to 0 and from 1
    // would let it through.
    QTest::newRow("not a number spins") << QVariant(std::nan("")) << false << 0.0;
    // clang-format on
}

void TestMediaCapture::uploadIndicator()
{
    QFETCH(QVariant, progress);
    QFETCH(bool, determinate);
    QFETCH(double, value);
    // An invalid variant stands for "nothing recorded" and becomes an empty optional, which is
    // distinct from a recorded 0.0.
    const std::optional<double> given = progress.isValid() ? std::optional<double>(progress.toDouble()) : std::nullopt;
    const UploadIndicator indicator = uploadIndicatorFor(given);
    QCOMPARE(indicator.determinate, determinate);
    QCOMPARE(indicator.value, value);
}

// The watcher reports changes of the indicator, not of the stored number. For its key the steps
// 0.5, 1.0, clear, 0.0 and 0.7 give three signals, because 1.0, clear and 0.0 all mean the same
// spinner.
void TestMediaCapture::watcherFollowsOnlyItsKey()
{
    MediaUploadProgress source;
    source.set(QStringLiteral("mine"), 0.2);
    UploadProgressWatcher watcher(source, QStringLiteral("mine"));
    // The value set before the watcher existed is picked up at construction, without waiting for a
    // change.
    QCOMPARE(watcher.indicator(), (UploadIndicator{true, 0.2}));

    QList<UploadIndicator> shown;
    connect(&watcher, &UploadProgressWatcher::indicatorChanged, this,
            [&shown](UploadIndicator indicator) { shown.append(indicator); });
    source.set(QStringLiteral("other"), 0.3);
    source.set(QStringLiteral("mine"), 0.5);
    source.set(QStringLiteral("other"), 0.9);
    source.set(QStringLiteral("mine"), 1.0);
    source.clear(QStringLiteral("mine"));
    source.set(QStringLiteral("mine"), 0.0);
    source.set(QStringLiteral("mine"), 0.7);
    QCOMPARE(shown, (QList<UploadIndicator>{{true, 0.5}, {false, 0.0}, {true, 0.7}}));
    QCOMPARE(watcher.indicator(), (UploadIndicator{true, 0.7}));
}

// An empty key matches no upload, so the indicator keeps its default however the source changes.
void TestMediaCapture::watcherWithoutKeyStaysStill()
{
    MediaUploadProgress source;
    UploadProgressWatcher watcher(source, QString());
    QSignalSpy changed(&watcher, &UploadProgressWatcher::indicatorChanged);
    source.set(QStringLiteral("any"), 0.6);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(watcher.indicator(), UploadIndicator{});
}

// Letters, digits, dot, underscore and hyphen stay in these rows; other characters each become one
// underscore.
void TestMediaCapture::safeAttachmentFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    // clang-format off
    QTest::newRow("kept as it is") << "Photo_01-a.JPG" << "Photo_01-a.JPG";
    // Dots survive but slashes do not, so the result is a single file name with no way up the
    // tree.
    QTest::newRow("folders flattened") << "../../etc/passwd" << ".._.._etc_passwd";
    // Eight characters before the dot give eight underscores: the replacement counts characters,
    // not UTF-8 bytes, of which there would be more.
    QTest::newRow("spaces and letters beyond ASCII") << "мой файл.pdf" << "________.pdf";
    QTest::newRow("all replaced keeps the length") << "ä ö" << "___";
    // The fallback name is for an empty input only; a name made wholly of replaced characters is
    // kept.
    QTest::newRow("empty") << QString() << "attach.bin";
    // clang-format on
}

void TestMediaCapture::safeAttachmentFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(varnel::safeAttachmentFileName(name), safe);
}

// With no existing path given, the bytes are written to a new file. Two calls with the same name
// must give two files, so the name gets a part that differs between "varnel_up_" and "_a_b.jpg".
void TestMediaCapture::outgoingCopyIsPrivateAndNew()
{
    const QString directory = root_->filePath(QStringLiteral("data/outgoing"));
    const QString first = ensureLocalMediaPath(QByteArray("first"), QStringLiteral("a b.jpg"), {}, directory);
    const QString second = ensureLocalMediaPath(QByteArray("second"), QStringLiteral("a b.jpg"), {}, directory);
    QVERIFY(first != second);
    for (const QString &path : {first, second}) {
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(directory).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("varnel_up_")));
        QVERIFY(path.endsWith(QLatin1String("_a_b.jpg")));
        QCOMPARE(mode(path), 0600);
    }
    QCOMPARE(readAll(first), QByteArray("first"));
    QCOMPARE(readAll(second), QByteArray("second"));
    QCOMPARE(mode(directory), 0700);
    // The default location must lie outside the temporary directory, which other users of the
    // machine may share.
    QVERIFY(!defaultLocalPreviewDirectory().startsWith(QDir::tempPath()));
}

void TestMediaCapture::existingLocalPathIsKept()
{
    const QString picked = root_->filePath(QStringLiteral("picked.jpg"));
    QFile file(picked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("picked");
    file.close();
    const QString directory = root_->filePath(QStringLiteral("outgoing"));
    // An existing file is returned as it is and the bytes passed along are ignored.
    QCOMPARE(ensureLocalMediaPath(QByteArray("bytes"), QStringLiteral("x.jpg"), picked, directory), picked);
    // The copy folder was not even created, so no copy was made on the side.
    QVERIFY(!QFileInfo::exists(directory));
    // A path that names nothing (or a folder) gets a copy of the bytes.
    const QString copy = ensureLocalMediaPath(QByteArray("bytes"), QStringLiteral("x.jpg"), root_->path(), directory);
    QCOMPARE(readAll(copy), QByteArray("bytes"));
}

void TestMediaCapture::recordingRunsThroughItsStates()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    // Attached before the first start so that it sees every change of state, including the
    // short-lived starting and stopping.
    QSignalSpy states(recorder.get(), &VoiceRecorder::stateChanged);
    QVERIFY(test::await(recorder->hasPermission()));

    const QString path = test::await(recorder->start());
    // The file name comes from the injected clock, which makes it predictable here.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("voice_%1.m4a").arg(clock.nowMs()));
    QCOMPARE(QFileInfo(path).absolutePath(), root_->filePath(QStringLiteral("data")));
    QCOMPARE(mode(root_->filePath(QStringLiteral("data"))), 0700);
    QCOMPARE(script_->settings, VoiceRecorder::kSettings);
    QCOMPARE(script_->settings.bitRate, 64000);
    QCOMPARE(script_->settings.sampleRate, 44100);
    QCOMPARE(script_->settings.channels, 1);
    QCOMPARE(recorder->state(), VoiceRecorder::State::recording);
    QCOMPARE(recorder->duration(), 0ms);
    clock.advance(1500ms);
    QCOMPARE(recorder->duration(), 1500ms);

    // A second start while recording is refused and leaves the recording alone.
    QVERIFY_THROWS_EXCEPTION(VoiceRecorderError, test::await(recorder->start()));
    clock.advance(250ms);
    QCOMPARE(test::await(recorder->stop()), path);
    QCOMPARE(recorder->state(), VoiceRecorder::State::idle);
    clock.advance(5000ms);
    // 1500 and 250 ms of recording make 1750. The 5000 ms after the stop do not count, and the
    // length stays readable while idle.
    QCOMPARE(recorder->duration(), 1750ms);
    QVERIFY(QFileInfo::exists(path));

    QList<VoiceRecorder::State> seen;
    for (const QList<QVariant> &signal : states)
        seen.append(signal.first().value<VoiceRecorder::State>());
    // Four changes in all: the refused second start added none. The list is complete before the
    // stop below, which fails because nothing is being recorded.
    QCOMPARE(seen, (QList<VoiceRecorder::State>{VoiceRecorder::State::starting, VoiceRecorder::State::recording,
                                                VoiceRecorder::State::stopping, VoiceRecorder::State::idle}));
    QVERIFY_THROWS_EXCEPTION(VoiceRecorderError, test::await(recorder->stop()));
}

// File names are built from milliseconds, so two recordings within the same one would collide. The
// clock stands still between the first two starts, which forces that case.
void TestMediaCapture::recordingsGetTheirOwnFiles()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    const QString first = test::await(recorder->start());
    QCOMPARE(test::await(recorder->stop()), first);
    // Same millisecond: the first file stays as it was.
    const QString second = test::await(recorder->start());
    QCOMPARE(test::await(recorder->stop()), second);
    clock.advance(1ms);
    const QString third = test::await(recorder->start());
    // Once the clock has moved, the plain name is free again and is used without any addition.
    QCOMPARE(QFileInfo(third).fileName(), QStringLiteral("voice_%1.m4a").arg(clock.nowMs()));
    QCOMPARE(QSet<QString>({first, second, third}).size(), 3);
}

// Covers the two ways of throwing a recording away, cancel() and dispose(), and what each leaves
// usable.
void TestMediaCapture::cancelDeletesTheRecording()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    const QString path = test::await(recorder->start());
    QVERIFY(QFileInfo::exists(path));
    clock.advance(900ms);
    test::await(recorder->cancel());
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(recorder->state(), VoiceRecorder::State::idle);
    // Unlike stop(), which keeps the length, cancel() resets it.
    QCOMPARE(recorder->duration(), 0ms);
    QCOMPARE(script_->calls.last(), QStringLiteral("cancel"));
    // Nothing to cancel: nothing happens.
    test::await(recorder->cancel());
    // Still one: with nothing running, the second cancel() did not reach the platform recorder.
    QCOMPARE(script_->calls.count(QStringLiteral("cancel")), 1);

    // Disposing of a running recording drops its file as well.
    const QString running = test::await(recorder->start());
    // Nothing is awaited here, so the file must be gone by the time the call returns.
    recorder->dispose();
    QVERIFY(!QFileInfo::exists(running));
    // The script still grants permission; the refusal comes from the disposed recorder itself, and
    // it is final for starting as well.
    QVERIFY(!test::await(recorder->hasPermission()));
    QVERIFY_THROWS_EXCEPTION(VoiceRecorderError, test::await(recorder->start()));
}

void TestMediaCapture::stopWithoutAFileFails()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    // Makes the platform's stop() return an empty path although the file was written.
    script_->stopGivesNoFile = true;
    test::await(recorder->start());
    try {
        test::await(recorder->stop());
        QFAIL("stop gave a file");
    } catch (const VoiceRecorderError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("No active recording to stop."));
    }
    // A failed stop must not leave the recorder stuck in stopping.
    QCOMPARE(recorder->state(), VoiceRecorder::State::idle);
}

// The platform's own message must reach the caller, and the failure must leave neither a file nor
// a state that blocks the next start.
void TestMediaCapture::failedStartLeavesNothing()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    script_->startFailure = QStringLiteral("device busy");
    try {
        test::await(recorder->start());
        QFAIL("start went through");
    } catch (const VoiceRecorderError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("device busy"));
    }
    QCOMPARE(recorder->state(), VoiceRecorder::State::idle);
    // A folder that does not exist also lists no files, so this holds whether or not it was
    // created before the failure.
    QCOMPARE(QDir(root_->filePath(QStringLiteral("data"))).entryList(QDir::Files), QStringList());
    // The recorder is usable again.
    script_->startFailure.clear();
    QVERIFY(!test::await(recorder->start()).isEmpty());
}

// Destroys the recorder while the platform is still starting. The caller waiting for start() must
// get an error instead of waiting forever, and the file already written must go.
void TestMediaCapture::disposeDuringStartEndsTheWait()
{
    test::ManualClock clock;
    std::unique_ptr<VoiceRecorder> recorder = makeRecorder(clock);
    script_->holdStart = true;
    bool done = false;
    QString error;
    // No captures: the coroutine gets its pointers as parameters, which are kept in its frame. The
    // variables behind them live in the test, which therefore waits for done before it ends.
    auto run = [](VoiceRecorder *recorder, bool *done, QString *error) -> QCoro::Task<> {
        try {
            QCoro::Task<QString> starting = recorder->start();
            co_await std::move(starting);
        } catch (const VoiceRecorderError &failure) {
            *error = QString::fromUtf8(failure.what());
        }
        *done = true;
    };
    QCoro::Task<> running = run(recorder.get(), &done, &error);
    // When held is set, the fake has written its file and start() is about to wait, so destroying
    // the recorder hits exactly that moment.
    QVERIFY(test::waitUntil([&] { return script_->held != nullptr; }));
    QCOMPARE(recorder->state(), VoiceRecorder::State::starting);
    // Takes the fake down with it, whose destructor completes the held start.
    recorder.reset();
    QVERIFY(test::waitUntil([&] { return done; }));
    QVERIFY(!error.isEmpty());
    QCOMPARE(QDir(root_->filePath(QStringLiteral("data"))).entryList(QDir::Files), QStringList());
}

// Uses the real platform recorder, so its outcome depends on the machine; with a microphone
// present it is skipped rather than starting a recording.
void TestMediaCapture::systemRecorderWithoutMicrophone()
{
    if (!QMediaDevices::audioInputs().isEmpty())
        QSKIP("this machine has a microphone");
    VoiceRecorder recorder(makeSystemAudioRecorder(), root_->filePath(QStringLiteral("data")));
    QVERIFY(!test::await(recorder.hasPermission()));
    try {
        test::await(recorder.start());
        QFAIL("recording started without a microphone");
    } catch (const VoiceRecorderError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("No microphone is available."));
    }
    QCOMPARE(recorder.state(), VoiceRecorder::State::idle);
    QCOMPARE(QDir(root_->filePath(QStringLiteral("data"))).entryList(QDir::Files), QStringList());
    // The failed start left nothing running, so stopping is refused as on a new recorder.
    QVERIFY_THROWS_EXCEPTION(VoiceRecorderError, test::await(recorder.stop()));
}

// The clipboard needs a GUI application, which this macro creates when the test is built with Qt
// GUI.
QTEST_MAIN(TestMediaCapture)
#include "test_media_capture.moc"
