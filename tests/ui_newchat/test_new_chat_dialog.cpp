// The new-chat dialog against a directory whose answers the test gives by hand, on the manual
// clock: when a query goes out, which answer is shown, what Enter, "Start", a hit, "Cancel" and
// a press outside answer, and which typed texts can become an address.

#include "sorvo/async/completion.h"
#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Types into a real KavNewChatDialog on a UiStage overlay while the test holds both things the
// dialog waits for: ManualClock decides when the debounce runs out, and ManualDirectory keeps each
// query open until it is answered by index. The usual path is openDialog, set the text, advance
// the clock by kNewChatDebounce, answer, then read the dialog's state or its signals. The dialog
// works through the directory and the clock, so cleanup takes the stage down before them. The last
// test goes one layer up and runs the coroutine that opens the dialog and dispatches the new chat.
const QString kDomain = QStringLiteral("example.org");

// Stands in for the service's directory search: records each query and answers when the test
// says, in whatever order it says.
class ManualDirectory {
public:
    // The returned function captures this, so the directory must outlive every dialog that can
    // still search through it.
    KavUserSearch callback()
    {
        return [this](QString query) { return run(std::move(query)); };
    }
    const QStringList &queries() const { return queries_; }
    // The index is the order in which the queries went out, from 0; at() throws for a query that
    // was never sent. The completion resumes its waiter inline, so the dialog's state can be
    // checked right after this call.
    void answer(int index, QList<SearchResult> hits) { answers_.at(index)->complete(std::move(hits)); }

private:
    // A QCoro task starts at once, so the query is recorded during the call itself; the coroutine
    // then stays suspended until answer() completes it. Both lists grow before the suspension,
    // which keeps their indexes in step.
    QCoro::Task<QList<SearchResult>> run(QString query)
    {
        queries_.append(query);
        // Shared between the list and the waiting coroutine, so neither depends on the other's
        // lifetime.
        auto answer = std::make_shared<sorvo::Completion<QList<SearchResult>>>(sorvo::Resumption::Inline);
        answers_.push_back(answer);
        sorvo::Completion<QList<SearchResult>>::Awaiter waiting{answer};
        QList<SearchResult> hits = co_await waiting;
        co_return hits;
    }

    QStringList queries_;
    std::vector<std::shared_ptr<sorvo::Completion<QList<SearchResult>>>> answers_;
};

SearchResult hit(const QString &jid, const QString &name = QString())
{
    return SearchResult{jid, name};
}

// What of `rect` (in `widget`) is left once every holder up to `top` clips it, in `widget`'s terms.
QRect shownIn(QWidget *top, QWidget *widget, QRect rect)
{
    // Where the widget's origin lies in the current layer's terms. Moving a layer's rect by its
    // negative brings it into the widget's terms: for a list at y = 150 in a dialog 180 high, the
    // dialog covers y = -150 to 29 of the list, so only the first 30 pixels of rows show.
    QPoint offset;
    for (QWidget *layer = widget; layer && layer != top; layer = layer->parentWidget()) {
        rect &= layer->rect().translated(-offset);
        offset += layer->pos();
    }
    // The loop stops before `top`, whose rect still clips but whose own position must not be
    // added. `top` has to be an ancestor of `widget`, or the offset means nothing here.
    return rect & top->rect().translated(-offset);
}

} // namespace

class TestNewChatDialog : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    KavManualAnimationClock &animation_ = motion_.clock();
    // Clock, directory and stage are made anew for each data row, so query indexes start at 0
    // again and no timer carries over.
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<ManualDirectory> directory_;
    std::optional<varnel::test::UiStage> stage_;

    // A dialog on the overlay, opened the way the roster opens it.
    KavNewChatDialog *openDialog(KavRoute **route = nullptr)
    {
        auto *dialog = new KavNewChatDialog(directory_->callback(), kDomain, UiLanguage::English, *clock_);
        // From here the overlay's route holds the dialog, which is destroyed some time after the
        // route closes; a test must not use the pointer past that point.
        KavRoute *opened = openKavNewChatDialog(stage_->overlay(), dialog);
        if (route)
            *route = opened;
        return dialog;
    }

    // The gap also follows the last key, so on return gapMs of the debounce has already run.
    // toLatin1() carries Latin-1 characters only; texts in other scripts have to go in through
    // setText().
    void type(KavNewChatDialog *dialog, const QString &text, int gapMs = 0)
    {
        for (const QChar ch : text) {
            QTest::keyClick(dialog->field(), ch.toLatin1());
            clock_->advance(gapMs);
        }
    }

private slots:
    void initTestCase() { loadTestFont(); }

    void init()
    {
        clock_ = std::make_unique<ManualClock>();
        directory_ = std::make_unique<ManualDirectory>();
        stage_.emplace(QSize(900, 640));
        // When a check fails in init(), QtTest does not run the test function, so no test works on
        // a stage that never showed.
        QVERIFY(stage_->show());
    }
    void cleanup()
    {
        // The order matters: the stage goes first, because a dialog on it may still use the
        // directory and the clock. settle() runs while both still exist.
        stage_.reset();
        settle();
        directory_.reset();
        clock_.reset();
    }

    // ---- the debounce ----

    void oneQueryAfterTheLastKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QStringList>("queries");
        QTest::newRow("letter by letter, one query") << "alice" << 100 << QStringList{"alice"};
        // One millisecond short of the debounce: each key restarts the wait, so neither "b" nor
        // "bo" goes out.
        QTest::newRow("keys 249 ms apart still wait") << "bob" << 249 << QStringList{"bob"};
        // Each key is followed by a full debounce, yet "b" is missing from the queries because one
        // character is below the minimum; "bo" and then "bob" go out.
        QTest::newRow("a pause of 250 ms sends what stands") << "bob" << 250 << QStringList{"bo", "bob"};
        QTest::newRow("blanks around are trimmed") << "  bo " << 0 << QStringList{"bo"};
        QTest::newRow("xml special characters are plain text") << "a&<b" << 0 << QStringList{"a&<b"};
    }
    void oneQueryAfterTheLastKey()
    {
        QFETCH(QString, typed);
        QFETCH(int, gapMs);
        QFETCH(QStringList, queries);
        KavNewChatDialog *dialog = openDialog();
        type(dialog, typed, gapMs);
        // Whatever the keys did, nothing more goes out until 250 ms after the last one.
        const qsizetype before = directory_->queries().size();
        // Stops one millisecond before the debounce ends. With a gap of 100, type() has already
        // used 100 of the 250, so 149 more makes 249, and the next single step sends the query.
        clock_->advance(kNewChatDebounce.count() - gapMs - 1);
        QCOMPARE(directory_->queries().size(), before);
        clock_->advance(1);
        QCOMPARE(directory_->queries(), queries);
        QCOMPARE(dialog->lastQuery(), queries.last());
        // The directory has not answered, so the search is still open and the bar still shows.
        QVERIFY(dialog->isLoading());
        QVERIFY(dialog->showsProgress());
    }

    // ---- the two-character minimum ----

    void shortQueriesStayHome_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("one character") << "a" << false;
        // The length counts after trimming: five characters typed, one left.
        QTest::newRow("one character among blanks") << "  a  " << false;
        QTest::newRow("two characters") << "ab" << true;
        QTest::newRow("two letters of another script") << "юл" << true;
    }
    void shortQueriesStayHome()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        KavNewChatDialog *dialog = openDialog();
        // setText() rather than type(), since the Cyrillic row does not fit in Latin-1.
        dialog->field()->setText(typed);
        clock_->advance(kNewChatDebounce);
        QCOMPARE(directory_->queries().size(), sent ? 1 : 0);
        QCOMPARE(dialog->showsProgress(), sent);
        // Before an answer there is nothing to report, whether a query is open or none was sent.
        QVERIFY(!dialog->showsNoMatches());
        // Without a query there is no completion to answer, and answer(0) would throw.
        if (!sent)
            return;
        directory_->answer(0, {});
        QVERIFY(!dialog->showsProgress());
        QVERIFY(dialog->showsNoMatches());
    }

    // "No matching users" belongs to the last query sent: shortening the field empties the hits
    // but keeps it.
    void noMatchesFollowsTheLastQuerySent()
    {
        KavNewChatDialog *dialog = openDialog();
        dialog->field()->setText(QStringLiteral("zq"));
        clock_->advance(kNewChatDebounce);
        directory_->answer(0, {});
        QVERIFY(dialog->showsNoMatches());

        dialog->field()->setText(QStringLiteral("bo"));
        clock_->advance(kNewChatDebounce);
        directory_->answer(1, {hit("bob@example.org", "Bob")});
        QCOMPARE(dialog->results().size(), 1);
        QVERIFY(!dialog->showsNoMatches());

        // One character is too short to send, so the count stays at two and the last query stays
        // "bo". The hits are emptied all the same, and the message shows although "bo" did find
        // Bob.
        dialog->field()->setText(QStringLiteral("b"));
        clock_->advance(kNewChatDebounce);
        QCOMPARE(directory_->queries().size(), 2);
        QVERIFY(dialog->results().isEmpty());
        QCOMPARE(dialog->lastQuery(), QStringLiteral("bo"));
        QVERIFY(dialog->showsNoMatches());
    }

    // The same query again (a trailing blank added) is searched again, without the bar.
    void repeatedQueryRunsWithoutTheBar()
    {
        KavNewChatDialog *dialog = openDialog();
        dialog->field()->setText(QStringLiteral("bob"));
        clock_->advance(kNewChatDebounce);
        directory_->answer(0, {hit("bob@example.org")});
        // Trimmed, this equals the last query. It still goes out a second time, but the bar stays
        // hidden.
        dialog->field()->setText(QStringLiteral("bob "));
        clock_->advance(kNewChatDebounce);
        QCOMPARE(directory_->queries(), (QStringList{"bob", "bob"}));
        QVERIFY(!dialog->showsProgress());
        // The second query is never answered here, so the hit from the first one stays on show
        // meanwhile.
        QCOMPARE(dialog->results().size(), 1);
    }

    // A complete address is a hit of its own even where the directory knows nobody.
    void typedAddressIsOfferedAsAHit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<SearchResult>>("found");
        QTest::addColumn<QList<SearchResult>>("shown");
        QTest::newRow("no directory hits")
            << "bob@example.org" << QList<SearchResult>{} << QList<SearchResult>{hit("bob@example.org")};
        QTest::newRow("ahead of other hits")
            << "bo@example.org" << QList<SearchResult>{hit("bob@example.org", "Bob")}
            << QList<SearchResult>{hit("bo@example.org"), hit("bob@example.org", "Bob")};
        // The typed address matches a hit's JID, so no second row is added, and the directory's
        // entry with its name is the one kept.
        QTest::newRow("found already, listed once")
            << "bob@example.org" << QList<SearchResult>{hit("bob@example.org", "Bob")}
            << QList<SearchResult>{hit("bob@example.org", "Bob")};
        QTest::newRow("a resource is left off")
            << "bob@example.org/desk" << QList<SearchResult>{} << QList<SearchResult>{hit("bob@example.org")};
        // A bare name is accepted by Enter and Start, but it makes no hit of its own.
        QTest::newRow("a bare name is not an address") << "bob" << QList<SearchResult>{} << QList<SearchResult>{};
        QTest::newRow("an invalid address is not offered") << "bob@" << QList<SearchResult>{} << QList<SearchResult>{};
    }
    void typedAddressIsOfferedAsAHit()
    {
        QFETCH(QString, typed);
        QFETCH(QList<SearchResult>, found);
        QFETCH(QList<SearchResult>, shown);
        KavNewChatDialog *dialog = openDialog();
        dialog->field()->setText(typed);
        clock_->advance(kNewChatDebounce);
        directory_->answer(0, found);
        QCOMPARE(dialog->results(), shown);
        QCOMPARE(dialog->showsNoMatches(), shown.isEmpty());
        if (!shown.isEmpty()) {
            KavNewChatResultList *list = dialog->resultList();
            // The list gets its height over time; a click before row 0 fits inside it could miss
            // the row.
            QVERIFY(waitUntil([&] { return list->isVisible() && list->height() >= list->rowRect(0).bottom(); }));
            // The dialog grows with its hits once they come: the whole row shows, not a sliver.
            QVERIFY(waitUntil([&] { return shownIn(dialog, list, list->rowRect(0)) == list->rowRect(0); }));
            QSignalSpy answered(dialog, &KavNewChatDialog::answered);
            QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).center());
            QCOMPARE(answered.size(), 1);
            // The answer is the row's JID, not its name. In the second data row that is the typed
            // address, which stands ahead of Bob.
            QCOMPARE(answered.at(0).at(0).toString(), shown.first().jid);
        }
    }

    // ---- stale answers ----

    void onlyTheNewestAnswerLands_data()
    {
        QTest::addColumn<bool>("olderFirst");
        QTest::newRow("older answer arrives first") << true;
        QTest::newRow("older answer arrives last") << false;
    }
    void onlyTheNewestAnswerLands()
    {
        QFETCH(bool, olderFirst);
        KavNewChatDialog *dialog = openDialog();
        dialog->field()->setText(QStringLiteral("al"));
        clock_->advance(kNewChatDebounce);
        // The first query is still open when the second goes out, so two answers are on their way
        // at once.
        dialog->field()->setText(QStringLiteral("ali"));
        clock_->advance(kNewChatDebounce);
        QCOMPARE(directory_->queries(), (QStringList{"al", "ali"}));

        const QList<SearchResult> older{hit("albert@example.org", "Albert"), hit("alma@example.org")};
        const QList<SearchResult> newer{hit("alice@example.org", "Alice")};
        if (olderFirst) {
            directory_->answer(0, older);
            // The older answer changes nothing: no hits appear, and the loading state waits for
            // the newer one.
            QVERIFY(dialog->results().isEmpty());
            QVERIFY(dialog->isLoading());
            directory_->answer(1, newer);
        } else {
            directory_->answer(1, newer);
            // Here the late answer must not replace the hits already shown.
            directory_->answer(0, older);
        }
        QCOMPARE(dialog->results(), newer);
        QVERIFY(!dialog->isLoading());
        QCOMPARE(dialog->resultList()->count(), 1);
        // The label shows the name where the hit has one, not the JID.
        QCOMPARE(dialog->resultList()->labelAt(0), QStringLiteral("Alice"));
    }

    void answerAfterTheDialogClosedIsDropped()
    {
        KavRoute *route = nullptr;
        KavNewChatDialog *dialog = openDialog(&route);
        // Becomes null when the dialog is destroyed, which does not happen within the click, hence
        // the wait below.
        QPointer<KavNewChatDialog> watched(dialog);
        dialog->field()->setText(QStringLiteral("bob"));
        clock_->advance(kNewChatDebounce);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return watched.isNull(); }));
        // The search comes back to nobody; a pending timer never fires either.
        directory_->answer(0, {hit("bob@example.org")});
        dialog = openDialog();
        // Starts the debounce of a second dialog, which is then deleted before the wait ends.
        dialog->field()->setText(QStringLiteral("al"));
        delete dialog;
        // The deletion has to take the timer along: the clock finds nothing to run, and "al" never
        // reaches the directory.
        QCOMPARE(clock_->advance(kNewChatDebounce), 0);
        QCOMPARE(directory_->queries(), QStringList{"bob"});
    }

    // ---- the typed address ----

    void typedAddressIsChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("full address") << "bob@example.org" << true;
        // Valid because the own domain can complete it: "bob" stands for an address on kDomain.
        QTest::newRow("bare local name, the domain comes later") << "bob" << true;
        QTest::newRow("with a resource") << "bob@example.org/desk" << true;
        QTest::newRow("blanks around") << "  bob@example.org " << true;
        QTest::newRow("another domain") << "ann@chat.example.net" << true;
        QTest::newRow("blank inside the name") << "bob smith" << false;
        QTest::newRow("nothing after the at sign") << "bob@" << false;
        QTest::newRow("nothing before the at sign") << "@example.org" << false;
        QTest::newRow("two at signs") << "a@b@example.org" << false;
        QTest::newRow("angle bracket in the name") << "bo<b" << false;
        QTest::newRow("ampersand in the name") << "tom&jerry" << false;
        QTest::newRow("a port on the domain") << "bob@example.org:5222" << false;
    }
    void typedAddressIsChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        // The same verdict is checked twice, first from the function alone and then through the
        // dialog's reaction to Return.
        QCOMPARE(kavNewChatAddressValid(typed, kDomain), valid);

        KavNewChatDialog *dialog = openDialog();
        QSignalSpy answered(dialog, &KavNewChatDialog::answered);
        dialog->field()->setText(typed);
        // The clock has not moved, so no search has gone out; the check of the address does not
        // depend on one.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QCOMPARE(answered.size(), valid ? 1 : 0);
        QCOMPARE(dialog->showsInvalidAddress(), !valid);
        if (valid) {
            QCOMPARE(answered.at(0).at(0).toString(), typed.trimmed());
            return;
        }
        // Nothing typed is lost, and the next edit takes the error away.
        QCOMPARE(dialog->field()->text(), typed);
        QTest::keyClick(dialog->field(), Qt::Key_Backspace);
        QVERIFY(!dialog->showsInvalidAddress());
    }

    // ---- closing ----

    void closingAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("typed");
        // A QVariant column, because no answer (an invalid QVariant) must stay distinct from an
        // empty text, which is a valid one.
        QTest::addColumn<QVariant>("answer");
        QTest::newRow("a hit gives its bare JID over the typed text")
            << "hit"
            << "bo" << QVariant(QStringLiteral("bob@example.org"));
        QTest::newRow("Enter gives the trimmed text") << "enter"
                                                      << " bob " << QVariant(QStringLiteral("bob"));
        QTest::newRow("Start gives the trimmed text") << "start"
                                                      << "ann@example.org" << QVariant("ann@example.org");
        QTest::newRow("Start with nothing typed gives the empty text") << "start"
                                                                       << "" << QVariant(QString(""));
        QTest::newRow("Cancel gives nothing") << "cancel"
                                              << "bob" << QVariant();
        QTest::newRow("a press outside gives nothing") << "outside"
                                                       << "bob" << QVariant();
        QTest::newRow("Escape gives nothing") << "escape"
                                              << "bob" << QVariant();
    }
    void closingAnswers()
    {
        QFETCH(QString, action);
        QFETCH(QString, typed);
        QFETCH(QVariant, answer);
        KavRoute *route = nullptr;
        KavNewChatDialog *dialog = openDialog(&route);
        // Attached before the action, since the signal comes while the click or key is still being
        // handled.
        QSignalSpy closed(route, &KavRoute::closed);
        dialog->field()->setText(typed);
        clock_->advance(kNewChatDebounce);
        // The row with nothing typed sends no query, so there is nothing to answer.
        if (!directory_->queries().isEmpty())
            directory_->answer(0, {hit("bob@example.org", "Bob"), hit("bobby@example.org")});
        if (action == QLatin1String("hit")) {
            KavNewChatResultList *list = dialog->resultList();
            QVERIFY(waitUntil([&] { return list->isVisible() && list->height() >= list->rowRect(0).bottom(); }));
            QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(0).center());
        } else if (action == QLatin1String("enter")) {
            // The keypad's Enter; typedAddressIsChecked covers Return, and both have to submit.
            QTest::keyClick(dialog->field(), Qt::Key_Enter);
        } else if (action == QLatin1String("start")) {
            QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        } else if (action == QLatin1String("cancel")) {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else if (action == QLatin1String("outside")) {
            // A point in the corner of the 900 by 640 stage, which the dialog must not cover for
            // this row to mean anything.
            QTest::mouseClick(stage_->overlay(), Qt::LeftButton, {}, QPoint(4, 4));
        } else {
            QTest::keyClick(dialog->field(), Qt::Key_Escape);
        }
        // Checked without waiting: the route closes within the event, and exactly once.
        QCOMPARE(closed.size(), 1);
        const QVariant got = closed.at(0).at(0).value<QVariant>();
        QCOMPARE(got, answer);
    }

    // The roster's action: the answer becomes CreateChat; an empty or missing one starts nothing.
    void startingTheChat_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("created");
        // No domain is added at this level either; the name travels in the event as it was typed.
        QTest::newRow("a bare name goes as typed") << "carol" << false << QStringList{"carol"};
        QTest::newRow("an address goes trimmed") << " dan@example.org" << false << QStringList{"dan@example.org"};
        QTest::newRow("an empty answer starts nothing") << "" << false << QStringList{};
        QTest::newRow("a cancelled dialog starts nothing") << "erin" << true << QStringList{};
    }
    void startingTheChat()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(QStringList, created);
        QStringList seen;
        KavNewChatStart start;
        start.search = directory_->callback();
        start.ownDomain = kDomain;
        // This clock is never advanced in the test, so the debounce does not run out and no search
        // goes out.
        start.clock = clock_.get();
        // Captures `seen` by reference, so the coroutine has to finish before this function
        // returns; events other than CreateChat are passed over.
        start.dispatch = [&seen](ChatEvent event) {
            if (const auto *create = std::get_if<CreateChat>(&event))
                seen.append(create->jid);
        };
        // The task runs at once up to its first wait, by which time the dialog is already the
        // overlay's top route.
        QCoro::Task<> running = runKavNewChat(stage_->overlay(), start);
        KavRoute *route = stage_->overlay()->top();
        QVERIFY(route);
        auto *dialog = qobject_cast<KavNewChatDialog *>(route->content());
        QVERIFY(dialog);
        // The field has to take the focus by itself when the dialog opens, without a click.
        QVERIFY(waitUntil([&] { return dialog->field()->hasFocus(); }));
        QTest::keyClicks(dialog->field(), typed);
        QTest::keyClick(dialog->field(), cancel ? Qt::Key_Escape : Qt::Key_Return);
        // The event is dispatched after the dialog's answer has come back to the coroutine, so
        // `seen` is complete only once the task is done.
        await(running);
        QCOMPARE(seen, created);
    }
};

QTEST_MAIN(TestNewChatDialog)
#include "test_new_chat_dialog.moc"
