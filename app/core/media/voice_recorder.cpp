/*
 * Drives one voice recording at a time through idle, starting, recording and stopping, on top of a
 * platform recorder that is made when first needed. start(), stop() and cancel() check the state,
 * move it on before they wait for the recorder, and check it again afterwards. That second check
 * matters because dispose() or the destructor can run while a coroutine is suspended: dispose()
 * shows itself by the state being idle, the destructor by the ended lifetime token. A recording
 * that fails, is cancelled or is cut short loses its file.
 */
#include "varnel/core/media/voice_recorder.h"

#include "varnel/core/devices/system_devices.h"
#include "varnel/core/start/data_dir.h"

#include <QFile>
#include <QFileInfo>

namespace varnel {

namespace {

// Built here, not inside the coroutines below (GCC 12 mishandles QStringLiteral in their bodies).
const QString kReleased = QStringLiteral("The recorder was released.");
const QString kBusy = QStringLiteral("The recorder is busy.");
const QString kAlreadyRecording = QStringLiteral("A recording is already running.");
const QString kNoDirectory = QStringLiteral("Cannot create the folder for voice messages.");

[[noreturn]] void throwError(const QString &message)
{
    throw VoiceRecorderError(message.toStdString());
}

// The system's recorder, made in the devices library by the first question or recording, so that
// a start maps no audio library. Without the library there is no permission and no recording.
class DeferredAudioRecorder final : public AudioRecorder {
public:
    explicit DeferredAudioRecorder(sorvo::Clock &clock) : clock_(clock) {}

    QCoro::Task<bool> hasPermission() override
    {
        AudioRecorder *made = recorder(nullptr);
        if (!made)
            co_return false;
        QCoro::Task<bool> asking = made->hasPermission();
        const bool granted = co_await std::move(asking);
        co_return granted;
    }

    QCoro::Task<> start(QString path, VoiceRecordingSettings settings) override
    {
        QString why;
        AudioRecorder *made = recorder(&why);
        if (!made)
            throwError(why);
        QCoro::Task<> starting = made->start(std::move(path), settings);
        co_await std::move(starting);
    }

    QCoro::Task<QString> stop() override
    {
        // Does not call recorder(): if nothing was made, nothing can be running, and stopping must
        // not open the devices library.
        if (!made_)
            co_return QString();
        QCoro::Task<QString> stopping = made_->stop();
        const QString file = co_await std::move(stopping);
        co_return file;
    }

    QCoro::Task<> cancel() override
    {
        if (!made_)
            co_return;
        QCoro::Task<> cancelling = made_->cancel();
        co_await std::move(cancelling);
    }

private:
    // Null when the devices library cannot be opened, with the reason in why.
    AudioRecorder *recorder(QString *why)
    {
        if (made_)
            return made_.get();
        try {
            // When this throws, made_ stays null, so the next question or recording tries to open
            // the library again.
            made_ = systemDevices().makeAudioRecorder(clock_);
        } catch (const SystemDevicesError &error) {
            if (why)
                *why = QString::fromUtf8(error.what());
        }
        return made_.get();
    }

    // Held by reference, so the clock must outlive this object.
    sorvo::Clock &clock_;
    std::unique_ptr<AudioRecorder> made_;
};

} // namespace

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> makeSystemAudioRecorder(sorvo::Clock &clock)
{
    return std::make_unique<DeferredAudioRecorder>(clock);
}

VoiceRecorder::VoiceRecorder(std::unique_ptr<AudioRecorder> recorder, QString directory, sorvo::Clock &clock,
                             QObject *parent)
    : QObject(parent), recorder_(std::move(recorder)), directory_(std::move(directory)), clock_(clock)
{
}

VoiceRecorder::~VoiceRecorder()
{
    // Ended first, so that a coroutine resumed while the recorder is torn down finds its guard
    // false and leaves the members alone.
    lifetime_.end();
    if (state_ != State::idle)
        dropFile();
    recorder_.reset();
}

std::chrono::milliseconds VoiceRecorder::duration() const
{
    // While stopping, this is the length stop() has already fixed; while starting it is zero.
    return state_ == State::recording ? clock_.steadyNow() - startedAt_ : length_;
}

void VoiceRecorder::setState(State state)
{
    if (state_ == state)
        return;
    // Stored before the signal, so a slot that asks state() gets the new value.
    state_ = state;
    emit stateChanged(state);
}

QString VoiceRecorder::nextPath(const QString &directory) const
{
    // If voice_1700000000000.m4a exists, the next name tried is voice_1700000000000_1.m4a, then
    // _2. The name is only chosen here; no file is created.
    const QString stem = directory + QStringLiteral("/voice_") + QString::number(clock_.nowMs());
    QString path = stem + QStringLiteral(".m4a");
    // A second recording within the same millisecond must not overwrite the first.
    for (int n = 1; QFile::exists(path); ++n)
        path = stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".m4a");
    return path;
}

void VoiceRecorder::dropFile()
{
    if (!path_.isEmpty())
        QFile::remove(path_);
    // Cleared so that a second call cannot remove anything.
    path_.clear();
}

void VoiceRecorder::dispose()
{
    // Must be tested before the state is reset below. When idle, path_ may name a finished
    // recording that the caller still needs, so that file stays.
    if (state_ != State::idle)
        dropFile();
    length_ = std::chrono::milliseconds(0);
    setState(State::idle);
    recorder_.reset();
}

QCoro::Task<bool> VoiceRecorder::hasPermission()
{
    if (!recorder_)
        co_return false;
    // No guard is needed, since no member is touched after the wait.
    QCoro::Task<bool> asking = recorder_->hasPermission();
    const bool granted = co_await std::move(asking);
    co_return granted;
}

QString VoiceRecorder::defaultVoiceDirectory()
{
    // Apart from the coroutine: GCC 12 mishandles QStringLiteral inside coroutine bodies.
    return profileCacheFolder(QStringLiteral("voice"));
}

QCoro::Task<QString> VoiceRecorder::start()
{
    if (!recorder_)
        throwError(kReleased);
    if (state_ != State::idle)
        throwError(kAlreadyRecording);
    const QString directory = directory_.isEmpty() ? defaultVoiceDirectory() : directory_;
    if (directory.isEmpty() || !ensurePrivateDirectory(directory, QFileInfo(directory).absolutePath()))
        throwError(kNoDirectory);
    path_ = nextPath(directory);
    length_ = std::chrono::milliseconds(0);
    // Set before the wait, so a second start() meanwhile fails instead of choosing another path.
    setState(State::starting);

    const sorvo::OwnerGuard guard(lifetime_);
    bool started = false;
    try {
        QCoro::Task<> starting = recorder_->start(path_, kSettings);
        co_await std::move(starting);
        started = true;
    } catch (const std::exception &) {
        // The guard comes first because state_ may no longer exist. A state other than starting
        // means dispose() has already dropped the file.
        if (guard && state_ == State::starting) {
            dropFile();
            setState(State::idle);
        }
        throw;
    }
    if (!guard || !started || state_ != State::starting)
        throwError(kReleased);
    // Taken once the recorder is running, so the time it needs to open the device does not count
    // towards the length.
    startedAt_ = clock_.steadyNow();
    setState(State::recording);
    // A copy: QCoro's return_value moves from an lvalue it is handed, and path_ must stay.
    co_return QString(path_);
}

QCoro::Task<QString> VoiceRecorder::stop()
{
    if (state_ != State::recording || !recorder_)
        throwError(kNoActiveRecording);
    // Measured before the recorder finishes the file. Started at 1000 ms and stopped at 4500 ms,
    // the length is 3500 ms even if closing the file lasts until 5000 ms.
    length_ = clock_.steadyNow() - startedAt_;
    setState(State::stopping);

    const sorvo::OwnerGuard guard(lifetime_);
    QString file;
    try {
        QCoro::Task<QString> stopping = recorder_->stop();
        file = co_await std::move(stopping);
    } catch (const std::exception &) {
        if (guard && state_ == State::stopping) {
            dropFile();
            setState(State::idle);
        }
        throw;
    }
    if (!guard || state_ != State::stopping)
        throwError(kReleased);
    // Comes before the empty check, so a recorder that gives no file still leaves this object
    // ready for another start().
    setState(State::idle);
    if (file.isEmpty())
        throwError(kNoActiveRecording);
    // The recorder's own answer replaces the path chosen in start().
    path_ = file;
    co_return file;
}

QCoro::Task<> VoiceRecorder::cancel()
{
    if (state_ == State::idle)
        co_return;
    // Reached while starting or stopping too: another coroutine is then waiting on the recorder
    // and will settle the state itself.
    if (state_ != State::recording || !recorder_)
        throwError(kBusy);
    setState(State::stopping);

    const sorvo::OwnerGuard guard(lifetime_);
    try {
        QCoro::Task<> cancelling = recorder_->cancel();
        co_await std::move(cancelling);
    } catch (const std::exception &) {
        if (guard && state_ == State::stopping) {
            dropFile();
            length_ = std::chrono::milliseconds(0);
            setState(State::idle);
        }
        throw;
    }
    // Whoever ended the wait early has dropped the file as well, so nothing is left to do.
    if (!guard || state_ != State::stopping)
        co_return;
    dropFile();
    length_ = std::chrono::milliseconds(0);
    setState(State::idle);
}

} // namespace varnel
