#include "varnel/core/voice_recorder.h"

#include "varnel/store/app_paths.h"

#include "sorvo/async/completion.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QStandardPaths>
#include <QUrl>

namespace varnel {

namespace {

// Built here, not inside the coroutines below (GCC 12 mishandles QStringLiteral in their bodies).
const QString kNoMicrophone = QStringLiteral("No microphone is available.");
const QString kDidNotStart = QStringLiteral("The recorder did not start.");
const QString kDidNotStop = QStringLiteral("The recorder did not stop.");
const QString kRecorderFailed = QStringLiteral("The recorder failed.");
const QString kReleased = QStringLiteral("The recorder was released.");
const QString kBusy = QStringLiteral("The recorder is busy.");
const QString kAlreadyRecording = QStringLiteral("A recording is already running.");
const QString kNoDirectory = QStringLiteral("Cannot create the folder for voice messages.");

// How long the platform may take to begin or end a recording before we give up on it.
constexpr std::chrono::seconds kPlatformLimit{10};

[[noreturn]] void throwError(const QString &message)
{
    throw VoiceRecorderError(message.toStdString());
}

// Qt Multimedia's recorder. The session, input and recorder live as long as this object; each
// wait for the platform ends in a Completion that the destructor fails, so nobody waits on a
// recorder that is gone.
class SystemAudioRecorder final : public AudioRecorder {
public:
    explicit SystemAudioRecorder(sorvo::Clock &clock) : clock_(clock) {}

    ~SystemAudioRecorder() override
    {
        lifetime_.end();
        if (pending_)
            pending_->complete(kReleased);
        waitContext_.reset();
        if (recorder_ && recorder_->recorderState() != QMediaRecorder::StoppedState)
            recorder_->stop();
    }

    QCoro::Task<bool> hasPermission() override
    {
        // Qt 6.4 has no permission request on this platform: a usable input device is the answer.
        co_return !QMediaDevices::audioInputs().isEmpty();
    }

    QCoro::Task<> start(QString path, VoiceRecordingSettings settings) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throwError(kNoMicrophone);
        if (pending_ || (recorder_ && recorder_->recorderState() != QMediaRecorder::StoppedState))
            throwError(kBusy);
        // Built on first use, once a device is there: the capture pipeline complains without one.
        if (!recorder_) {
            session_ = std::make_unique<QMediaCaptureSession>();
            recorder_ = std::make_unique<QMediaRecorder>();
            session_->setRecorder(recorder_.get());
        }
        input_ = std::make_unique<QAudioInput>(device);
        session_->setAudioInput(input_.get());
        configure(path, settings);

        std::shared_ptr<sorvo::Completion<QString>> started = waitFor(QMediaRecorder::RecordingState, kDidNotStart);
        recorder_->record();
        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *started;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        if (!failure.isEmpty()) {
            recorder_->stop();
            throwError(failure);
        }
    }

    QCoro::Task<QString> stop() override
    {
        if (!recorder_ || recorder_->recorderState() == QMediaRecorder::StoppedState)
            co_return QString();
        std::shared_ptr<sorvo::Completion<QString>> stopped = waitFor(QMediaRecorder::StoppedState, kDidNotStop);
        recorder_->stop();
        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *stopped;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        if (!failure.isEmpty())
            throwError(failure);
        co_return recorder_->actualLocation().toLocalFile();
    }

    QCoro::Task<> cancel() override
    {
        QCoro::Task<QString> stopping = stop();
        co_await std::move(stopping);
    }

private:
    void configure(const QString &path, const VoiceRecordingSettings &settings)
    {
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        recorder_->setMediaFormat(format);
        recorder_->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder_->setAudioBitRate(settings.bitRate);
        recorder_->setAudioSampleRate(settings.sampleRate);
        recorder_->setAudioChannelCount(settings.channels);
        recorder_->setOutputLocation(QUrl::fromLocalFile(path));
        // Gain control, echo cancellation and noise suppression: Qt's capture applies none of them.
        // Interruptions: no desktop backend reports one; the recording goes on.
    }

    // A completion that gives "" when the recorder reaches the state, the error's text when it
    // fails first, and `timeout` when neither happens within the limit.
    std::shared_ptr<sorvo::Completion<QString>> waitFor(QMediaRecorder::RecorderState target, const QString &timeout)
    {
        // A fresh context drops the connections of the previous wait.
        waitContext_ = std::make_unique<QObject>();
        auto done = std::make_shared<sorvo::Completion<QString>>();
        pending_ = done;
        QObject::connect(recorder_.get(), &QMediaRecorder::recorderStateChanged, waitContext_.get(),
                         [done, target](QMediaRecorder::RecorderState state) {
                             if (state == target)
                                 done->complete(QString());
                         });
        QObject::connect(recorder_.get(), &QMediaRecorder::errorOccurred, waitContext_.get(),
                         [done](QMediaRecorder::Error, const QString &text) {
                             done->complete(text.isEmpty() ? kRecorderFailed : text);
                         });
        done->expireAfter(clock_, kPlatformLimit, timeout);
        return done;
    }

    sorvo::Clock &clock_;
    // Destroyed in reverse: the input and recorder leave the session before it goes.
    std::unique_ptr<QMediaCaptureSession> session_;
    std::unique_ptr<QMediaRecorder> recorder_;
    std::unique_ptr<QAudioInput> input_;
    std::unique_ptr<QObject> waitContext_;
    std::shared_ptr<sorvo::Completion<QString>> pending_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> makeSystemAudioRecorder(sorvo::Clock &clock)
{
    return std::make_unique<SystemAudioRecorder>(clock);
}

VoiceRecorder::VoiceRecorder(std::unique_ptr<AudioRecorder> recorder, QString directory, sorvo::Clock &clock,
                             QObject *parent)
    : QObject(parent), recorder_(std::move(recorder)), directory_(std::move(directory)), clock_(clock)
{
}

VoiceRecorder::~VoiceRecorder()
{
    lifetime_.end();
    if (state_ != State::idle)
        dropFile();
    recorder_.reset();
}

std::chrono::milliseconds VoiceRecorder::duration() const
{
    return state_ == State::recording ? clock_.steadyNow() - startedAt_ : length_;
}

void VoiceRecorder::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

QString VoiceRecorder::nextPath(const QString &directory) const
{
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
    path_.clear();
}

void VoiceRecorder::dispose()
{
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
    QCoro::Task<bool> asking = recorder_->hasPermission();
    const bool granted = co_await std::move(asking);
    co_return granted;
}

QCoro::Task<QString> VoiceRecorder::start()
{
    if (!recorder_)
        throwError(kReleased);
    if (state_ != State::idle)
        throwError(kAlreadyRecording);
    const QString directory =
        directory_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : directory_;
    if (!createDataDirectory(directory))
        throwError(kNoDirectory);
    path_ = nextPath(directory);
    length_ = std::chrono::milliseconds(0);
    setState(State::starting);

    const sorvo::OwnerGuard guard(lifetime_);
    bool started = false;
    try {
        QCoro::Task<> starting = recorder_->start(path_, kSettings);
        co_await std::move(starting);
        started = true;
    } catch (const std::exception &) {
        if (guard && state_ == State::starting) {
            dropFile();
            setState(State::idle);
        }
        throw;
    }
    if (!guard || !started || state_ != State::starting)
        throwError(kReleased);
    startedAt_ = clock_.steadyNow();
    setState(State::recording);
    // A copy: QCoro's return_value moves from an lvalue it is handed, and path_ must stay.
    co_return QString(path_);
}

QCoro::Task<QString> VoiceRecorder::stop()
{
    if (state_ != State::recording || !recorder_)
        throwError(kNoActiveRecording);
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
    setState(State::idle);
    if (file.isEmpty())
        throwError(kNoActiveRecording);
    path_ = file;
    co_return file;
}

QCoro::Task<> VoiceRecorder::cancel()
{
    if (state_ == State::idle)
        co_return;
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
    if (!guard || state_ != State::stopping)
        co_return;
    dropFile();
    length_ = std::chrono::milliseconds(0);
    setState(State::idle);
}

} // namespace varnel
