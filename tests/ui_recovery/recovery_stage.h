#pragma once
// What the recovery tests share: a shown window with its overlay, and a submission whose answers
// the test gives by hand.

#include "sorvo/async/completion.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

namespace varnel::test {

struct OverlayStage {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::KavOverlay *overlay = new ui::KavOverlay(window.get());

    OverlayStage()
    {
        window->resize(900, 640);
        window->show();
        QVERIFY(waitUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }
};

// Stands in for the service's recovery-phrase submission: records each phrase and answers when
// the test completes or fails its completion.
class ManualSubmission {
public:
    ui::RecoveryPhraseSubmit callback()
    {
        return [this](QString phrase) { return run(std::move(phrase)); };
    }
    const QStringList &phrases() const { return phrases_; }
    sorvo::Completion<bool> &answer(int index) { return *answers_.at(index); }

private:
    QCoro::Task<bool> run(QString phrase)
    {
        phrases_.append(phrase);
        auto answer = std::make_shared<sorvo::Completion<bool>>();
        answers_.push_back(answer);
        sorvo::Completion<bool>::Awaiter waiting{answer};
        const bool opened = co_await waiting;
        co_return opened;
    }

    QStringList phrases_;
    std::vector<std::shared_ptr<sorvo::Completion<bool>>> answers_;
};

} // namespace varnel::test
