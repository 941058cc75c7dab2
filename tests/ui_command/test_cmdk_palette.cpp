// The palette overlay: its keys (clamped moves, Enter runs, Escape closes, typing filters), the
// debounced message search that keeps only the newest answer, and the card's size bounds.
#include "support/manual_clock.h"
#include "support/ui_test_font.h"

#include "sorvo/async/completion.h"
#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/controls/kav_inputs.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Stands in for the store's message search: records each term and answers when the test says,
// in whatever order it says.
class ManualBodies {
public:
    // The callback holds a bare pointer to this object, which must therefore stay alive as long as
    // a palette can still call it.
    std::function<QCoro::Task<QSet<QString>>(QString)> callback()
    {
        return [this](QString term) { return run(std::move(term)); };
    }
    const QStringList &terms() const { return terms_; }
    // The index counts requests in the order they were made, from 0. An index with no request yet
    // makes at() throw.
    void answer(int index, QSet<QString> hits) { answers_.at(index)->complete(std::move(hits)); }

private:
    // A QCoro task starts running at once, so the term is recorded before the caller has the task
    // in hand. The term is taken by value to live in the coroutine's own frame.
    QCoro::Task<QSet<QString>> run(QString term)
    {
        terms_.append(term);
        // Inline resumption lets the palette take in the hits inside answer(); the tests rely on
        // this by checking the model right after it, with no event loop run. The list shares
        // ownership, so a request can still be answered after the palette is gone.
        auto answer = std::make_shared<sorvo::Completion<QSet<QString>>>(sorvo::Resumption::Inline);
        answers_.push_back(answer);
        sorvo::Completion<QSet<QString>>::Awaiter waiting{answer};
        QSet<QString> hits = co_await waiting;
        co_return hits;
    }

    QStringList terms_;
    std::vector<std::shared_ptr<sorvo::Completion<QSet<QString>>>> answers_;
};

ChatSession chat(const QString &jid, const QString &name)
{
    ChatSession s;
    s.remoteJid = jid;
    s.displayName = name;
    return s;
}

QStringList ids(const QList<CmdkItem> &items)
{
    QStringList out;
    for (const CmdkItem &item : items)
        out.append(item.id);
    return out;
}

// Hands the key straight to the palette, past Qt's focus handling, and returns whether the palette
// used it.
bool press(KavCommandPalette &palette, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    return palette.handleKey(&event);
}

} // namespace

class TestCmdkPalette : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<ManualBodies> bodies_;
    std::unique_ptr<QWidget> window_;
    // Not owned: the palette is a child of window_ and is deleted with it.
    KavCommandPalette *palette_ = nullptr;
    QStringList activated_;
    int closed_ = 0;

private slots:
    void initTestCase() { loadTestFont(); }

    void init()
    {
        clock_ = std::make_unique<ManualClock>();
        bodies_ = std::make_unique<ManualBodies>();
        activated_.clear();
        closed_ = 0;
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 800);
        palette_ = new KavCommandPalette(UiLanguage::English, *clock_, window_.get());
        KavCommandPaletteInputs in;
        in.ownJid = QStringLiteral("me@example.org");
        in.sessions = {chat(QStringLiteral("me@example.org"), QString()),
                       chat(QStringLiteral("anna@example.org"), QStringLiteral("Anna")),
                       chat(QStringLiteral("olena@example.org"), QStringLiteral("Олена"))};
        in.bodySearch = bodies_->callback();
        in.onActivate = [this](const CmdkItem &item) { activated_.append(item.id); };
        in.onClose = [this] { ++closed_; };
        palette_->setInputs(in);
        palette_->setGeometry(window_->rect());
        window_->show();
    }

    void cleanup()
    {
        // Takes the palette down while the clock and the search it was given still exist; the next
        // init() replaces both. If the test has already deleted the palette, it is no longer among
        // the window's children and is not deleted twice.
        window_.reset();
        palette_ = nullptr;
    }

    void keysMoveRunAndClose()
    {
        const QStringList flat = ids(palette_->model().flat());
        QCOMPARE(flat.first(), QStringLiteral("c:me@example.org"));
        QCOMPARE(palette_->selected(), 0);
        QVERIFY(press(*palette_, Qt::Key_Up));
        QCOMPARE(palette_->selected(), 0);
        // Three presses more than there are rows: the selection stops at the last row instead of
        // wrapping, and the extra presses still count as used. Up then leads to row size - 2, the
        // one Return runs.
        for (int i = 0; i < flat.size() + 3; ++i)
            QVERIFY(press(*palette_, Qt::Key_Down));
        QCOMPARE(palette_->selected(), flat.size() - 1);
        QVERIFY(press(*palette_, Qt::Key_Up));
        QVERIFY(press(*palette_, Qt::Key_Return));
        QCOMPARE(activated_, QStringList{flat.at(flat.size() - 2)});
        // A letter is reported as not used, which leaves it to the search field.
        QVERIFY(!press(*palette_, Qt::Key_A));
        QVERIFY(press(*palette_, Qt::Key_Escape));
        QCOMPARE(closed_, 1);
    }

    void typingFiltersAndResetsTheSelection()
    {
        // Also passes when no widget in the application has focus, as happens when the test window
        // is not active.
        QVERIFY(palette_->searchField()->lineEdit()->hasFocus() || !QApplication::focusWidget());
        // Moves off the first row, so that the 0 checked after typing is a real reset.
        press(*palette_, Qt::Key_Down);
        QTest::keyClicks(palette_->searchField()->lineEdit(), QStringLiteral("o"));
        QCOMPARE(palette_->selected(), 0);
        palette_->searchField()->lineEdit()->selectAll();
        // insert() replaces the selected "o", so the query becomes "ОЛЕ" and not "oОЛЕ".
        palette_->searchField()->lineEdit()->insert(QStringLiteral("ОЛЕ"));
        QCOMPARE(palette_->selected(), 0);
        QCOMPARE(ids(palette_->model().flat()), QStringList{"c:olena@example.org"});
        QVERIFY(press(*palette_, Qt::Key_Enter));
        QCOMPARE(activated_, QStringList{"c:olena@example.org"});

        // "@" alone keeps the own chat out; the footer's mode follows.
        palette_->setQuery(QStringLiteral("zzz"));
        QVERIFY(palette_->model().flat().isEmpty());
        // With no rows Return is still used up but runs nothing, so the count stays at the one
        // activation from before.
        QVERIFY(press(*palette_, Qt::Key_Return));
        QCOMPARE(activated_.size(), 1);
    }

    void bodySearchKeepsOnlyTheNewestAnswer()
    {
        palette_->setQuery(QStringLiteral("inv"));
        QVERIFY(bodies_->terms().isEmpty());
        // The wait is 80 exactly: nothing has been sent at 79, and one more step sends the term.
        clock_->advance(79);
        QVERIFY(bodies_->terms().isEmpty());
        clock_->advance(1);
        QCOMPARE(bodies_->terms(), QStringList{"inv"});
        // The search gets the parsed text, without the prefix and in lower case: "@INVO" is sent
        // as "invo".
        palette_->setQuery(QStringLiteral("@INVO"));
        clock_->advance(80);
        QCOMPARE(bodies_->terms(), (QStringList{"inv", "invo"}));

        bodies_->answer(1, {QStringLiteral("olena@example.org")});
        QCOMPARE(ids(palette_->model().flat()), QStringList{"c:olena@example.org"});
        // The older request answers last: dropped.
        bodies_->answer(0, {QStringLiteral("anna@example.org")});
        QCOMPARE(ids(palette_->model().flat()), QStringList{"c:olena@example.org"});

        // A term that became empty drops the hits at once and the answer still under way.
        palette_->setQuery(QStringLiteral("anna"));
        clock_->advance(80);
        palette_->setQuery(QString());
        bodies_->answer(2, {QStringLiteral("olena@example.org")});
        QVERIFY(palette_->model().isDefault);
        // No name matches "zzz", so a hit kept from the cleared query would show up as a row. The
        // clock is not moved again, which is why the number of terms stays at 3.
        palette_->setQuery(QStringLiteral("zzz"));
        QVERIFY(palette_->model().flat().isEmpty());
        QCOMPARE(bodies_->terms().size(), 3);
    }

    void bodySearchAnswerAfterCloseIsDropped()
    {
        palette_->setQuery(QStringLiteral("inv"));
        clock_->advance(80);
        // Closes the palette with its request still waiting. There is nothing to compare
        // afterwards: the test passes if the late answer does not touch the deleted palette.
        delete palette_;
        palette_ = nullptr;
        bodies_->answer(0, {QStringLiteral("olena@example.org")});
    }

    void cardStaysInItsBounds_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("600") << QSize(600, 600);
        QTest::newRow("900") << QSize(900, 700);
        QTest::newRow("1280") << QSize(1280, 800);
        QTest::newRow("short") << QSize(1280, 300);
    }
    void cardStaysInItsBounds()
    {
        QFETCH(QSize, window);
        window_->resize(window);
        palette_->setGeometry(window_->rect());
        // Enough rows to want every pixel it may take.
        KavCommandPaletteInputs in;
        for (int i = 0; i < 40; ++i)
            in.sessions.append(chat(QStringLiteral("p%1@example.org").arg(i), QStringLiteral("P %1").arg(i)));
        palette_->setInputs(in);
        palette_->setQuery(QStringLiteral("p"));
        const QRect card = palette_->cardRect();
        QCOMPARE(card.width(), qMin(560, window.width() - 32));
        // QRect::right() is left + width - 1. In a window 600 wide the card is 560 wide with left
        // at 20 and right at 579, so both gaps are 20; a difference of one pixel is allowed for
        // rounding.
        QVERIFY(qAbs(card.left() - (window.width() - 1 - card.right())) <= 1);
        QCOMPARE(card.top(), qRound(window.height() * 0.12));
        // In a window 800 high, 72% is 576 and the 520 cap applies; at 300 high the limit is 216.
        QVERIFY(card.height() <= qMin(int(window.height() * 0.72), 520));
        QVERIFY(card.bottom() < window.height() - 16 + 1);
        // 600 * 0.72 is 432, below the cap, and forty rows are enough to fill it. From the top at
        // 72 the card ends at 503, well above the bottom margin.
        if (window == QSize(600, 600))
            QCOMPARE(card.height(), 432);
    }
};

QTEST_MAIN(TestCmdkPalette)
#include "test_cmdk_palette.moc"
