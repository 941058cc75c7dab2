/*
 * Lets a composer run in a real window with its surroundings under the test's control. ComposerRig
 * wires it up: the model fake's hooks append what the composer sends to plain lists, and the
 * recorder fake answers from a Script the test can edit at any time. Submits finish at once unless
 * holdSubmits is set; then they wait on the gate until open(), and the gate's flags decide how
 * they end. The hooks point back into the fakes, so these must outlive the composer.
 */
#pragma once
// Small stand-ins for the composer's neighbours: the chat model's calls recorded, a submit that
// completes or fails when the test says so, and a scripted platform recorder.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/media/voice_recorder.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"

#include "varnel/store/store_exception.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include <QCoroSignal>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace varnel::test {

// Opens the submits that wait on it.
class SubmitGate : public QObject {
    Q_OBJECT
public:
    bool fail = false;
    // Read only when fail is set too; on its own it changes nothing.
    bool noRoom = false; // the failure is the store's full disk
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
    // Looked at when a submit arrives: clearing it later does not release those already waiting,
    // which need gate.open().
    bool holdSubmits = false;
    // What the file dialogs answer, and what they were asked for (true: images).
    QList<ui::AttachPick> pickedImages;
    QList<ui::AttachPick> pickedFiles;
    QList<bool> picks;

    template <typename E> QList<E> eventsOf() const
    {
        QList<E> found;
        for (const ChatEvent &event : events)
            if (const E *e = std::get_if<E>(&event))
                found.append(*e);
        return found;
    }

    // The flags are read after the gate opens, so a test may choose the outcome while the submit
    // is waiting. The signal is not remembered: a submit that begins after open() waits for the
    // next one.
    static QCoro::Task<> waitGate(SubmitGate *gate)
    {
        co_await qCoro(gate, &SubmitGate::opened);
        if (gate->fail && gate->noRoom)
            throw StoreException(StoreException::Kind::Full, QStringLiteral("database or disk is full"));
        if (gate->fail)
            throw std::runtime_error("store failed");
    }

    ui::KavComposerHooks hooks()
    {
        ui::KavComposerHooks h;
        // A plain function that returns a task, so the submit is on record as soon as the hook is
        // called, even when its completion is held back.
        h.submitMessage = [this](QString text, std::optional<QString> replyTo) -> QCoro::Task<> {
            submits.append({text, replyTo});
            if (holdSubmits)
                return waitGate(&gate);
            // The inner lambda captures nothing, because a coroutine's captures live in the lambda
            // object, and this one is a temporary.
            return []() -> QCoro::Task<> { co_return; }();
        };
        h.dispatch = [this](ChatEvent event) { events.append(std::move(event)); };
        h.sendChatState = [this](const QString &jid, const QString &state) { states.append(jid + ' ' + state); };
        h.showNotice = [this](const QString &text) { notices.append(text); };
        h.pickFiles = [this](bool images) {
            picks.append(images);
            return images ? pickedImages : pickedFiles;
        };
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
    // Kept outside the recorder because the recorder itself is handed over to VoiceRecorder; the
    // test goes on reading the counts and changing the answers here.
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
        // Counts failed attempts as well, while startedPath changes only on success. No file is
        // written; stop() just returns that path.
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

inline ChatMessage message(const QString &id, const QString &body, bool outgoing)
{
    ChatMessage m;
    m.localId = id;
    m.stanzaId = QStringLiteral("s-") + id;
    m.body = body;
    m.isOutgoing = outgoing;
    return m;
}

// One composer in a window over the fakes, opened on Mira's chat.
struct ComposerRig {
    // The order of the members matters: attach is built from model, and window comes last of the
    // objects so that it is destroyed first, taking the composer with it while everything the
    // composer uses still exists.
    ChatModelFake model;
    FakeAudioRecorder::Script recorder;
    ManualClock clock;
    QTemporaryDir voiceDir;
    ui::KavAttachController attach{model.attachHooks()};
    QWidget window;
    ui::KavComposer *composer;

    ComposerRig()
    {
        composer = new ui::KavComposer(
            attach, model.hooks(),
            std::make_unique<VoiceRecorder>(std::make_unique<FakeAudioRecorder>(recorder), voiceDir.path(), clock),
            clock, &window);
        window.resize(640, 300);
        composer->setGeometry(0, 200, 640, 100);
        window.show();
        // Focus is only given inside the active window.
        window.activateWindow();
        waitUntil([this] { return window.isActiveWindow(); });
        ui::KavComposerInputs inputs;
        inputs.chatJid = QStringLiteral("mira@example.org");
        inputs.peerName = QStringLiteral("Mira");
        composer->setInputs(inputs);
        composer->input()->setFocus();
    }

    ui::KavComposerInputs inputs() const { return composer->inputs(); }
    void type(const QString &text) { QTest::keyClicks(composer->input(), text); }
    QString text() const { return composer->text(); }
};

} // namespace varnel::test
