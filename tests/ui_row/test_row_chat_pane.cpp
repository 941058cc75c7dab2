// The program's message rows in the chat pane over ChatBloc and a real store, offscreen, as a
// person meets them: the hover strip of a row cut by the list's top edge stays inside the list
// and goes when the pointer leaves; animated smileys move only while the window is in front and
// repaint nothing behind them; emoji in a message and in the composer come from the colour font.

#include "support/filled_chat_store.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/message/kav_autolink_text.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/row/kav_hover_actions.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPaintEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>

#include <cmath>
#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

const QString kChat = QStringLiteral("ann@rows.example");
const QString kMe = QStringLiteral("me@rows.example");
constexpr int kMessages = 40;
constexpr qint64 kStart = 1'600'000'000'000;
const QString kColourEmojiFamily = QStringLiteral("Noto Color Emoji");

// Every message carries two animated smileys and an emoji between its words.
ChatMessage message(qint64 n)
{
    ChatMessage m;
    m.chatJid = kChat;
    m.localId = QStringLiteral("msg-%1").arg(n, 4, 10, QLatin1Char('0'));
    m.isOutgoing = n % 2 == 1;
    m.fromJid = m.isOutgoing ? kMe : kChat;
    m.toJid = m.isOutgoing ? kChat : kMe;
    m.body = QStringLiteral("Message %1 :smile: runs on 😀 and on :1: to a second line in its bubble").arg(n);
    m.timestamp = kStart + n * 60'000;
    m.isRead = true;
    m.deliveryStatus = 1;
    return m;
}

// Collects the areas painted in message texts.
class TextPaints final : public QObject {
public:
    QList<std::pair<QWidget *, QRegion>> paints;
    TextPaints() { qApp->installEventFilter(this); }
    ~TextPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<KavAutolinkText *>(watched))
            paints.append({static_cast<QWidget *>(watched), static_cast<QPaintEvent *>(event)->region()});
        return false;
    }
};

// Collects every widget's painted area, in its window's coordinates.
class WindowPaints final : public QObject {
public:
    QList<std::pair<QWidget *, QRegion>> paints;
    WindowPaints() { qApp->installEventFilter(this); }
    ~WindowPaints() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            const QPoint at = widget->mapTo(widget->window(), QPoint());
            paints.append({widget, static_cast<QPaintEvent *>(event)->region().translated(at)});
        }
        return false;
    }
};

} // namespace

class TestRowChatPane : public QObject {
    Q_OBJECT

    KavManualAnimationClock animation_;
    std::unique_ptr<FilledChatStore> chat_;
    std::unique_ptr<ChatBloc> bloc_;
    std::unique_ptr<ChatBlocModel> model_;
    std::unique_ptr<KavChatPane> pane_;

    KavMessageScrollView *view() const { return pane_->list()->view(); }
    void pump()
    {
        settle([] { return KavFrameScheduler::instance().pump() == 0; });
    }
    QList<KavMessageRow *> shownRows() const
    {
        QList<KavMessageRow *> rows;
        for (int i = view()->firstBuilt(); i >= 0 && i <= view()->lastBuilt(); ++i) {
            auto *row = qobject_cast<KavMessageRow *>(view()->rowFor(view()->keys().at(i)));
            if (row && row->isVisible() && !row->visibleRegion().isEmpty())
                rows << row;
        }
        return rows;
    }
    // Every animated smiley on screen has its sheet.
    bool sheetsLoaded() const { return SmileyAtlas::instance().loaded(1) != nullptr; }

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavAnimationClock::install(&animation_);
        KavFrameScheduler::instance().setManual(true);
        chat_ = std::make_unique<FilledChatStore>(kStart + kMessages * 60'000, kMe, kMessages, message);
    }
    void cleanupTestCase()
    {
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }

    void init()
    {
        bloc_ = std::make_unique<ChatBloc>(*chat_->db, *chat_->service);
        QVERIFY(waitUntil([this] { return !bloc_->state().sessions->isEmpty(); }));
        model_ = std::make_unique<ChatBlocModel>(*bloc_);
        KavChatPaneInputs inputs;
        inputs.model = model_.get();
        inputs.skipEnterAnimation = true;
        inputs.rowFactory = KavMessageRow::factory(KavMessageRowEnv::forBloc(*bloc_));
        pane_ = std::make_unique<KavChatPane>(inputs);
        pane_->resize(720, 700);
        pane_->show();
        QApplication::setActiveWindow(pane_.get());
        QVERIFY(QTest::qWaitForWindowActive(pane_.get()));
        SelectChat select;
        select.jid = kChat;
        bloc_->dispatch(select);
        QVERIFY(waitUntil([this] {
            KavFrameScheduler::instance().pump();
            return bloc_->state().activeMessages && bloc_->state().activeMessages->size() == kMessages &&
                   view()->count() == kMessages;
        }));
        pump();
        QVERIFY(waitUntil([this] { return sheetsLoaded(); }));
        pump();
    }
    void cleanup()
    {
        pane_.reset();
        model_.reset();
        await(bloc_->close());
        bloc_.reset();
    }

    // A row cut by the list's top edge: its strip stays inside the list, and moving the pointer
    // up out of the list lets it go instead of leaving it drawn over what lies above.
    void stripOfARowAtTheTopStaysInTheList()
    {
        QWidget *viewport = view()->viewport();
        KavMessageRow *row = nullptr;
        for (int guard = 0; guard < 400 && !row; ++guard) {
            for (KavMessageRow *shown : shownRows()) {
                const QRect box(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
                if (box.top() < -24 && box.bottom() > 40)
                    row = shown;
            }
            if (!row) {
                view()->jumpTo(view()->pixels() + 7);
                pump();
            }
        }
        QVERIFY2(row, "no row stands across the list's top edge");
        const QPoint inside = row->mapFrom(viewport, QPoint(viewport->width() / 2, 12));
        QTest::mouseMove(row, inside);
        pump();
        KavHoverActions *strip = row->strip();
        QVERIFY(strip && strip->isVisible() && strip->isShownTarget());

        QWidget *layer = strip->parentWidget();
        const int listTop = viewport->mapTo(layer, QPoint(0, 0)).y();
        const QRegion drawn =
            (strip->mask().isEmpty() ? QRegion(strip->rect()) : strip->mask()).translated(strip->pos());
        QVERIFY2(drawn.boundingRect().top() >= listTop,
                 qPrintable(QStringLiteral("the strip reaches %1, the list starts at %2")
                                .arg(drawn.boundingRect().top())
                                .arg(listTop)));

        // Up out of the list, where the strip would have stood above it.
        const QRect box = strip->boxRect().translated(strip->pos());
        const QPoint above(box.center().x(), listTop - 3);
        QTest::mouseMove(layer, above);
        pump();
        animation_.advance(500);
        pump();
        QVERIFY(!strip->isShownTarget());
        QVERIFY(!strip->isVisible());
    }

    // A row in the middle of the list, whole on screen with room around it, and a point on its
    // left half (away from where its strip stands).
    std::pair<KavMessageRow *, QPoint> middleRow() const
    {
        QWidget *viewport = view()->viewport();
        for (KavMessageRow *shown : shownRows()) {
            const QRect box(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
            if (box.top() > viewport->height() / 4 && box.bottom() < viewport->height() * 3 / 4)
                return {shown, shown->mapToGlobal(QPoint(shown->width() / 4, shown->height() / 2))};
        }
        return {nullptr, {}};
    }
    static KavMessageRow *rowAt(const QPoint &global)
    {
        for (QWidget *w = QApplication::widgetAt(global); w; w = w->parentWidget()) {
            if (auto *row = qobject_cast<KavMessageRow *>(w))
                return row;
        }
        return nullptr;
    }
    static bool stripShownFor(KavMessageRow *row)
    {
        return row && row->strip() && row->strip()->isVisible() && row->strip()->isShownTarget();
    }

    // The wheel moves the rows under a resting pointer: the strip leaves the row that scrolled
    // away and comes to the one under the pointer now.
    void stripFollowsThePointerAsTheListScrolls_data()
    {
        QTest::addColumn<int>("by");
        QTest::newRow("a little") << 90;
        QTest::newRow("a row or two") << 250;
        QTest::newRow("a screen") << 600;
    }
    void stripFollowsThePointerAsTheListScrolls()
    {
        QFETCH(int, by);
        auto [row, at] = middleRow();
        QVERIFY(row);
        QCursor::setPos(at);
        pump();
        QVERIFY(stripShownFor(row));

        view()->jumpTo(view()->pixels() + by);
        pump();
        KavMessageRow *under = rowAt(at);
        QVERIFY(under);
        QVERIFY(under != row);
        animation_.advance(500);
        pump();
        QVERIFY(!stripShownFor(row));
        QVERIFY(stripShownFor(under));
        QCursor::setPos(pane_->mapToGlobal(QPoint(pane_->width() + 50, pane_->height() + 50)));
        pump();
    }

    // A call surface stands above everything in the window: a hovered row's strip is cut where
    // it lies, from the moment it shows, and whole again once it goes.
    void stripIsNeverDrawnOverTheTopLayer()
    {
        auto [row, at] = middleRow();
        QVERIFY(row);
        QCursor::setPos(at);
        pump();
        QVERIFY(stripShownFor(row));
        KavHoverActions *strip = row->strip();
        auto drawnIn = [strip](QWidget *target) {
            // What of the strip is drawn: its mask within its own rectangle.
            const QRegion own = strip->mask().isEmpty() ? QRegion(strip->rect()) : strip->mask() & strip->rect();
            return own.translated(strip->mapTo(target->window(), QPoint(0, 0)))
                .translated(-target->mapTo(target->window(), QPoint(0, 0)));
        };

        // The surface of a call, inside the content the strip's layer stands over.
        auto *surface = new QWidget(view());
        surface->setGeometry(view()->rect());
        KavTopLayers::instance().add(surface);
        QVERIFY(!(drawnIn(surface) & surface->rect()).isEmpty()); // not up yet: the strip is whole
        surface->show();
        pump();
        QVERIFY((drawnIn(surface) & surface->rect()).isEmpty());

        delete surface;
        pump();
        QVERIFY(strip->mask().isEmpty());
        QCursor::setPos(pane_->mapToGlobal(QPoint(pane_->width() + 50, pane_->height() + 50)));
        pump();
    }

    // The smileys move while the window is in front; a window in the background lets the
    // clock go and nothing here repaints, and coming to the front takes it again.
    void smileysMoveOnlyWhileTheWindowIsInFront()
    {
        SmileyClock &clock = SmileyClock::instance();
        QVERIFY(clock.isRunning());
        // The pointer rests away from the rows, as a person's hand off the mouse.
        QTest::mouseMove(pane_.get(), QPoint(1, 1));
        pump();
        // Every other movement (the newest row's entry) has ended: what moves now is smileys.
        animation_.advance(5000);
        pump();
        TextPaints paints;
        animation_.advance(SmileyClock::kTickMs * 2);
        pump();
        QVERIFY(!paints.paints.isEmpty());

        // Another window comes to the front: nothing on screen here moves.
        QWidget other;
        other.resize(200, 200);
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(waitUntil([&] { return !clock.isRunning(); }));
        paints.paints.clear();
        const qint64 frozen = clock.elapsedMs();
        animation_.advance(SmileyClock::kTickMs * 4);
        pump();
        QCOMPARE(clock.elapsedMs(), frozen);
        QVERIFY(paints.paints.isEmpty());

        other.hide();
        pane_->activateWindow();
        QApplication::setActiveWindow(pane_.get());
        QVERIFY(waitUntil([&] { return pane_->isActiveWindow(); }));
        QVERIFY(waitUntil([&] { return clock.isRunning(); }));
    }

    // A tick draws again only the smileys of the texts that show whose frame changes: nothing
    // outside such a smiley's own box, nothing of a text scrolled out of the list, and nothing
    // at all on a tick between two frames.
    void aTickRepaintsOnlyTheSmileysThatMove()
    {
        QVERIFY(waitUntil([&] { return sheetsLoaded(); }));
        QTest::mouseMove(pane_.get(), QPoint(1, 1));
        pump();
        QVERIFY(SmileyClock::instance().isRunning());
        // Every other movement (a row's entry) has ended.
        animation_.advance(5000);
        pump();
        TextPaints paints;
        QVERIFY(waitUntil([&] {
            // Paints still owed from showing the list come first.
            paints.paints.clear();
            pump();
            return paints.paints.isEmpty();
        }));
        const SmileySheet *sheet = SmileyAtlas::instance().loaded(1);
        QVERIFY(sheet && sheet->fps > 0);
        const int ticksPerFrame = int(std::ceil(1000 / sheet->fps / SmileyClock::kTickMs));
        QVERIFY(ticksPerFrame >= 2);
        int drawingTicks = 0, quietTicks = 0;
        for (int tick = 0; tick < 3 * ticksPerFrame; ++tick) {
            paints.paints.clear();
            const qint64 before = SmileyClock::instance().elapsedMs();
            animation_.advance(SmileyClock::kTickMs);
            pump();
            const qint64 after = SmileyClock::instance().elapsedMs();
            (paints.paints.isEmpty() ? quietTicks : drawingTicks) += 1;
            for (const auto &[widget, region] : paints.paints) {
                auto *text = static_cast<KavAutolinkText *>(widget);
                QVERIFY(!text->visibleRegion().isEmpty());
                const QRegion moving = changedSmileyRegion(&text->document(), before, after);
                QVERIFY(!moving.isEmpty());
                QVERIFY2((region - moving).isEmpty(),
                         qPrintable(QStringLiteral("painted %1 px outside the moving smileys of %2")
                                        .arg((region - moving).boundingRect().width())
                                        .arg(text->text())));
            }
        }
        QVERIFY(drawingTicks >= 2);
        QVERIFY(quietTicks >= 2);
    }

    // The text paints its bubble's fill under its smileys, so a tick draws the moving smileys and
    // nothing behind them: no bubble, row or list repaints under a smiley's box.
    void aTickRepaintsNothingBehindTheSmileys()
    {
        QVERIFY(waitUntil([&] { return sheetsLoaded(); }));
        QTest::mouseMove(pane_.get(), QPoint(1, 1));
        pump();
        animation_.advance(5000);
        pump();
        TextPaints owed;
        QVERIFY(waitUntil([&] {
            owed.paints.clear();
            pump();
            return owed.paints.isEmpty();
        }));
        const SmileySheet *sheet = SmileyAtlas::instance().loaded(1);
        QVERIFY(sheet && sheet->fps > 0);
        const int ticksPerFrame = int(std::ceil(1000 / sheet->fps / SmileyClock::kTickMs));
        int drawingTicks = 0;
        for (int tick = 0; tick < 3 * ticksPerFrame; ++tick) {
            WindowPaints paints;
            const qint64 before = SmileyClock::instance().elapsedMs();
            animation_.advance(SmileyClock::kTickMs);
            pump();
            const qint64 after = SmileyClock::instance().elapsedMs();
            QRegion smileys;
            for (const auto &[widget, region] : paints.paints) {
                if (auto *text = qobject_cast<KavAutolinkText *>(widget)) {
                    const QPoint at = text->mapTo(text->window(), QPoint());
                    smileys += changedSmileyRegion(&text->document(), before, after).translated(at);
                }
            }
            drawingTicks += smileys.isEmpty() ? 0 : 1;
            for (const auto &[widget, region] : paints.paints) {
                if (qobject_cast<KavAutolinkText *>(widget))
                    continue;
                QVERIFY2((region & smileys).isEmpty(),
                         qPrintable(QStringLiteral("%1 repainted %2 px behind the smileys")
                                        .arg(QString::fromLatin1(widget->metaObject()->className()))
                                        .arg((region & smileys).boundingRect().width())));
            }
        }
        QVERIFY(drawingTicks >= 2);
    }

    // The emoji of a message body are drawn from the colour font, its words from the text font.
    void emojiInAMessageAreInColour()
    {
        QVERIFY2(QFontDatabase::hasFamily(kColourEmojiFamily), "scripts/setup installs fonts-noto-color-emoji");
        const QList<KavMessageRow *> rows = shownRows();
        QVERIFY(!rows.isEmpty());
        KavAutolinkText *text = rows.first()->body()->textPart();
        QVERIFY(text);
        QStringList emojiFonts, wordFonts;
        for (auto it = text->document().firstBlock().begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString family = QFontInfo(fragment.charFormat().font()).family();
            (fragment.text().contains(QStringLiteral("😀")) ? emojiFonts : wordFonts) << family;
        }
        QCOMPARE(emojiFonts, QStringList{kColourEmojiFamily});
        QVERIFY2(!wordFonts.isEmpty() && !wordFonts.contains(kColourEmojiFamily), qPrintable(wordFonts.join(u", ")));
    }
};

QTEST_MAIN(TestRowChatPane)
#include "test_row_chat_pane.moc"
