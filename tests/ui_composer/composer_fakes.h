#pragma once
// Small stand-ins for the composer's neighbours: the chat model's calls recorded, a submit that
// completes or fails when the test says so, and a scripted platform recorder.

#include "varnel/core/chat_events.h"
#include "varnel/core/voice_recorder.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_composer.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>

#include <stdexcept>

namespace varnel::test {

// Opens the submits that wait on it.
class SubmitGate : public QObject {
    Q_OBJECT
public:
    bool fail = false;
    void open() { emit opened(); }
signals:
    void opened();
};

struct ChatModelFake {
    struct Submit {
        QString text;
        std::optional<QString> replyTo;
    };
    QList<Submit> submits;
    QList<ChatEvent> events;
    QStringList states; // "jid state"
    QStringList notices;
    SubmitGate gate;
    bool holdSubmits = false;

    template <typename E> QList<E> eventsOf() const
    {
        QList<E> found;
        for (const ChatEvent &event : events)
            if (const E *e = std::get_if<E>(&event))
                found.append(*e);
        return found;
    }

    static QCoro::Task<> waitGate(SubmitGate *gate)
    {
        co_await qCoro(gate, &SubmitGate::opened);
        if (gate->fail)
            throw std::runtime_error("store failed");
    }

    ui::KavComposerHooks hooks()
    {
        ui::KavComposerHooks h;
        h.submitMessage = [this](QString text, std::optional<QString> replyTo) -> QCoro::Task<> {
            submits.append({text, replyTo});
            if (holdSubmits)
                return waitGate(&gate);
            return []() -> QCoro::Task<> { co_return; }();
        };
        h.dispatch = [this](ChatEvent event) { events.append(std::move(event)); };
        h.sendChatState = [this](const QString &jid, const QString &state) { states.append(jid + ' ' + state); };
        h.showNotice = [this](const QString &text) { notices.append(text); };
        return h;
    }

    ui::KavAttachController::Hooks attachHooks()
    {
        return {[] { return true; }, [this](ChatEvent event) { events.append(std::move(event)); },
                [this](const QString &text) { notices.append(text); }};
    }
};

// A platform recorder whose answers the test picks.
class FakeAudioRecorder final : public AudioRecorder {
public:
    struct Script {
        bool permission = true;
        bool startFails = false;
        int starts = 0;
        int cancels = 0;
        QString startedPath;
    };
    explicit FakeAudioRecorder(Script &script) : script_(script) {}
    QCoro::Task<bool> hasPermission() override { co_return script_.permission; }
    QCoro::Task<> start(QString path, VoiceRecordingSettings) override
    {
        ++script_.starts;
        if (script_.startFails)
            throw VoiceRecorderError("no input device");
        script_.startedPath = path;
        co_return;
    }
    QCoro::Task<QString> stop() override { co_return script_.startedPath; }
    QCoro::Task<> cancel() override
    {
        ++script_.cancels;
        co_return;
    }

private:
    Script &script_;
};

} // namespace varnel::test
