// The notification cards on screen (offscreen, fixed font, manual clock): a tap opens the chat,
// the close button only dismisses, the "Hide all" chip, the column in the bottom-right corner,
// the avatar letter, the slide-in on the clock, card widgets that live on across cards, a burst
// of one chat as one card that counts, and the column standing above buttons that stay clear.

#include "varnel/ui/gallery/scenes/notifications/notification_scenes.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_keep_clear.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/notifications/notification_card.h"
#include "varnel/ui/notifications/notification_overlay_host.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using namespace varnel::test;

// Drives the real widgets with simulated clicks and a manual clock. A message goes into the model,
// the host shows it as a card, and the tests read both sides: the model for the state, the host
// for what is on screen. init() builds a fresh set for each test and data row, so nothing carries
// over between them.
class TestNotificationCards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void tapDismissesAndOpensTheChat();
    void closeButtonOnlyDismisses();
    void failingTapHandlerStaysInside();
    void hideAllChip_data();
    void hideAllChip();
    void columnStandsInTheCorner();
    void avatarLetter_data();
    void avatarLetter();
    void cardSlidesInOnTheClock();
    void cardWidgetsLiveOn();
    void emojiInACardAreInColour();
    void aBurstOfOneChatIsOneCardThatCounts();
    void columnStandsAboveButtonsThatStayClear_data();
    void columnStandsAboveButtonsThatStayClear();
    void scenesRender_data();
    void scenesRender();

private:
    // Shows a message with a fixed text. The order differs from that of the model, which takes the
    // text first, then key, chat and title. The key names the message; messages of the same chat
    // share a card.
    void show(const QString &key, const QString &chat, const QString &title = QStringLiteral("Ann"))
    {
        model_->show(QStringLiteral("Are we still on for six?"), key, chat, title);
    }

    // The host refers to the model, and both use the clock. Members are destroyed in reverse
    // order, so this order keeps each one alive for as long as another needs it.
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<InAppNotifications> model_;
    std::unique_ptr<NotificationOverlayHost> host_;
    // The chats passed to the tap handler, in order. An empty list proves that no chat was opened.
    QStringList opened_;
};

namespace {

// Pixels with a hue: text in black, grey or white has none, the colour emoji font's faces do.
int colouredPixels(const QImage &image)
{
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Both limits are needed, on a scale of 255. Grey has saturation 0 and fails the
            // first. A nearly black pixel such as (10, 2, 2) has a saturation of 204 but a value
            // of 10, and fails the second.
            if (c.hsvSaturation() > 120 && c.value() > 120)
                ++coloured;
        }
    }
    return coloured;
}

} // namespace

void TestNotificationCards::initTestCase()
{
    const int font =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // addApplicationFont() returns -1 when it cannot load the file. The regular face is required,
    // since the next lines take the family name from it.
    QVERIFY2(font >= 0, "needs fonts-dejavu-core");
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    // One known font for the whole run keeps text sizes, and with them card heights and pixel
    // counts, from depending on the machine's default.
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).first()));
}

void TestNotificationCards::init()
{
    clock_ = std::make_unique<ManualClock>();
    model_ = std::make_unique<InAppNotifications>(clock_.get());
    opened_.clear();
    // The handler only records the chat, so a test can tell a tap from a plain dismissal.
    host_ = std::make_unique<NotificationOverlayHost>(
        *model_, [this](const QString &chat) { opened_.append(chat); }, NotificationCorner::bottomRight, clock_.get());
    host_->setChild(new QWidget);
    // Without motion the cards stand in their final place at once, so the tests can check
    // positions and click without advancing the clock. cardSlidesInOnTheClock() turns the motion
    // on again.
    host_->setReducedMotion(true);
    // The rows and positions in the tests below count on this 800 x 600 size.
    host_->resize(800, 600);
    host_->show();
}

// The host goes first because it works on the model and the clock, and the clock goes last because
// both others were given a pointer to it.
void TestNotificationCards::cleanup()
{
    host_.reset();
    model_.reset();
    clock_.reset();
}

void TestNotificationCards::tapDismissesAndOpensTheChat()
{
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    show(QStringLiteral("m2"), QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    QCOMPARE(host_->cards().size(), 2);
    KavNotificationCard *ann = host_->cards().first();
    QCOMPARE(ann->title(), QStringLiteral("Ann"));
    QCOMPARE(ann->cursor().shape(), Qt::PointingHandCursor);

    // A point on the card away from its close button, so the click counts as a tap.
    // closeButtonOnlyDismisses() clicks inside closeRect() instead.
    QTest::mouseClick(ann, Qt::LeftButton, {}, QPoint(60, 30));
    QCOMPARE(opened_, QStringList{"ann@example.org"});
    // A dismissed message stays in active(), marked as dismissing, until kLeaveTime has passed.
    // That is why the card can still be clicked below, and why its number drops only after the
    // clock moves.
    QVERIFY(model_->active().first().dismissing);
    // A second tap on the leaving card opens nothing more.
    QTest::mouseClick(ann, Qt::LeftButton, {}, QPoint(60, 30));
    QCOMPARE(opened_.size(), 1);
    clock_->advance(InAppNotifications::kLeaveTime);
    QCOMPARE(host_->cards().size(), 1);
    QCOMPARE(host_->cards().first()->title(), QStringLiteral("Bob"));
}

void TestNotificationCards::closeButtonOnlyDismisses()
{
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    KavNotificationCard *card = host_->cards().first();
    const QPoint close = card->closeRect().center();
    // Moves the pointer there before the click, so the hover state of the button is checked as
    // well.
    QTest::mouseMove(card, close);
    QVERIFY(card->closeHovered());
    QTest::mouseClick(card, Qt::LeftButton, {}, close);
    QVERIFY(opened_.isEmpty());
    QVERIFY(model_->active().first().dismissing);
}

void TestNotificationCards::failingTapHandlerStaysInside()
{
    // A second host on the same model, with a handler that throws. It shows the same message as
    // host_, and the click goes to its own card.
    NotificationOverlayHost host(
        *model_, [](const QString &) { throw std::runtime_error("no such chat"); }, NotificationCorner::bottomRight,
        clock_.get());
    host.setReducedMotion(true);
    host.resize(800, 600);
    host.show();
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    sorvo::LogCapture capture;
    // Qt does not support exceptions leaving an event handler, so the host has to catch this one.
    // The card must go all the same, and the text of the exception must reach the log.
    QTest::mouseClick(host.cards().first(), Qt::LeftButton, {}, QPoint(60, 30));
    QVERIFY(model_->active().first().dismissing);
    QCOMPARE(capture.hookTexts().filter(QStringLiteral("tap handler failed: no such chat")).size(), 1);
}

void TestNotificationCards::hideAllChip_data()
{
    QTest::addColumn<int>("cards");
    QTest::addColumn<bool>("chip");
    QTest::newRow("one card: no chip") << 1 << false;
    QTest::newRow("two cards: chip") << 2 << true;
    // Five messages from five chats: three are on screen and two wait in the queue.
    QTest::newRow("three shown, two queued: chip") << 5 << true;
}

void TestNotificationCards::hideAllChip()
{
    QFETCH(int, cards);
    QFETCH(bool, chip);
    // A different chat for each message, since messages of one chat would merge into one card and
    // the chip would not appear.
    for (int i = 0; i < cards; ++i)
        show(QStringLiteral("m%1").arg(i), QStringLiteral("c%1@example.org").arg(i));
    QCOMPARE(host_->hideAllChip()->isVisible(), chip);
    if (!chip)
        return;
    QCOMPARE(host_->hideAllChip()->text(), QStringLiteral("Hide all"));
    QTest::mouseClick(host_->hideAllChip(), Qt::LeftButton);
    // The queue has to be emptied too. Otherwise the waiting messages would move up as soon as the
    // visible cards had left.
    QVERIFY(model_->queue().isEmpty());
    clock_->advance(InAppNotifications::kLeaveTime);
    QVERIFY(host_->cards().isEmpty());
    QVERIFY(!host_->hideAllChip()->isVisible());
    QVERIFY(opened_.isEmpty());
}

void TestNotificationCards::columnStandsInTheCorner()
{
    using M = KavNotificationMetrics;
    for (int i = 1; i <= 3; ++i)
        show(QStringLiteral("m%1").arg(i), QStringLiteral("c%1@example.org").arg(i),
             QStringLiteral("Sender %1").arg(i));
    const QList<KavNotificationCard *> cards = host_->cards();
    QCOMPARE(cards.size(), 3);
    // A card widget is larger than the card it draws, with a margin of kShadow around it for the
    // shadow. This gives the rectangle of the drawn card, which is what the distances are measured
    // from.
    const auto cardGeometry = [](KavNotificationCard *card) {
        return QRect(card->pos() + QPoint(M::kShadow, M::kShadow), QSize(M::kWidth, card->cardHeight()));
    };
    // The newest is at the bottom, 16 px from the right and bottom edges; older ones stand above.
    const QRect newest = cardGeometry(cards.last());
    QCOMPARE(cards.last()->title(), QStringLiteral("Sender 3"));
    // QRect::right() is the last pixel inside, hence the 1. In a window 800 wide, a card of 340
    // covers x from 444 to 783, and 800 - 1 - 783 gives 16.
    QCOMPARE(host_->width() - 1 - newest.right(), 16);
    QCOMPARE(host_->height() - 1 - newest.bottom(), 16);
    QVERIFY(cardGeometry(cards.at(1)).bottom() < newest.top());
    QVERIFY(cardGeometry(cards.at(0)).bottom() < cardGeometry(cards.at(1)).top());
    QVERIFY(host_->hideAllChip()->geometry().bottom() < cardGeometry(cards.at(0)).top());
    QCOMPARE(newest.width(), 340);

    // The column has to follow the corner when the window changes size, and the child has to fill
    // the new size.
    host_->resize(1000, 700);
    QCOMPARE(host_->width() - 1 - cardGeometry(cards.last()).right(), 16);
    QCOMPARE(host_->child()->size(), host_->size());
}

void TestNotificationCards::avatarLetter_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("letter");
    QTest::newRow("first letter, upper case") << "ann"
                                              << "A";
    QTest::newRow("trimmed first") << "  bob "
                                   << "B";
    QTest::newRow("blank gives ?") << "   "
                                   << "?";
    QTest::newRow("empty gives ?") << ""
                                   << "?";
    QTest::newRow("emoji kept whole") << "🎉 Party"
                                      << "🎉";
    // A flag is made of two code points, and each of them takes two QChar. Taking the first QChar
    // or the first code point would break it.
    QTest::newRow("flag is one character") << "🇺🇦 Kyiv"
                                           << "🇺🇦";
    // The accent is a code point of its own after the e. Both are kept, and the e turns into a
    // capital.
    QTest::newRow("combining accent stays with its letter") << "e\u0301lodie"
                                                            << "E\u0301";
    QTest::newRow("Cyrillic") << "мира"
                              << "М";
}

void TestNotificationCards::avatarLetter()
{
    QFETCH(QString, title);
    QFETCH(QString, letter);
    // The full name is needed: inside the class, avatarLetter alone means this test method and
    // hides the function under test.
    QCOMPARE(varnel::ui::avatarLetter(title), letter);
}

void TestNotificationCards::cardSlidesInOnTheClock()
{
    host_->setReducedMotion(false);
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    KavNotificationCard *card = host_->cards().first();
    const int h = card->cardHeight();
    // The y of the widget and not of the drawn card, so the shadow margin above the card is taken
    // off as well.
    const int restingY = host_->height() - 16 - h - KavNotificationMetrics::kShadow;
    // Starts 40 % of its height below its place and rises, easing out, over 200 ms.
    QCOMPARE(card->y(), restingY + qRound(0.4 * h));
    clock_->advance(100);
    QVERIFY(card->y() > restingY);
    QVERIFY(card->y() < restingY + qRound(0.4 * h) / 2); // past half the way at half the time
    clock_->advance(100);
    QCOMPARE(card->y(), restingY);
    // Frames stop once it stands: only its display timer stays armed.
    clock_->advance(NotificationOverlayHost::kFrame);
    // The slide took 200 ms and one more frame has passed. A timer of 5000 ms set when the card
    // was shown has 4800 less that frame left, and no frame timer may stand beside it.
    QCOMPARE(clock_->pendingDelays(), QList<int>{4800 - int(NotificationOverlayHost::kFrame.count())});

    model_->dismiss(QStringLiteral("m1"));
    clock_->advance(100);
    QVERIFY(card->y() > restingY);
    clock_->advance(100);
    QVERIFY(host_->cards().isEmpty());
    // The card has left cards() but the pointer is still valid: the host hides the widget and
    // keeps it for later use.
    QVERIFY(!card->isVisible());
}

void TestNotificationCards::cardWidgetsLiveOn()
{
    for (int round = 0; round < 6; ++round) {
        // Four chats for three places, so the last message waits in the queue until a card has
        // left.
        for (int i = 0; i < 4; ++i)
            show(QStringLiteral("r%1m%2").arg(round).arg(i), QStringLiteral("c%1@example.org").arg(i));
        // Two steps are needed. The first sees off the three visible cards, the second the one
        // that came from the queue after them.
        clock_->advance(InAppNotifications::kDisplayTime + InAppNotifications::kLeaveTime);
        clock_->advance(InAppNotifications::kDisplayTime + InAppNotifications::kLeaveTime);
    }
    QVERIFY(model_->active().isEmpty());
    // 24 messages passed through, yet the number of widgets stays within one more than can be
    // visible. findChildren() also finds the hidden ones, so widgets piling up unseen would be
    // noticed.
    QVERIFY(host_->findChildren<KavNotificationCard *>().size() <= InAppNotifications::kMaxVisible + 1);
}

void TestNotificationCards::aBurstOfOneChatIsOneCardThatCounts()
{
    show(QStringLiteral("m0"), QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    KavNotificationCard *ann = host_->cards().last();
    // 1199 messages after m1, which makes 1200 for this chat.
    for (int i = 2; i <= 1200; ++i)
        model_->show(QStringLiteral("message %1").arg(i), QStringLiteral("m%1").arg(i),
                     QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
    QCOMPARE(host_->cards().size(), 2);
    QVERIFY(model_->queue().isEmpty());
    // The same card, where it stood, saying how many and showing the latest.
    QCOMPARE(host_->cards().last(), ann);
    QCOMPARE(ann->count(), 1200);
    QCOMPARE(ann->body(), QStringLiteral("message 1200"));
    QCOMPARE(ann->accessibleName(), QStringLiteral("Ann (1200)"));
    // The card of the other chat is untouched, so the count belongs to a chat and not to the
    // column.
    QCOMPARE(host_->cards().first()->count(), 1);

    // One card goes, after the display time from the last message; a tap on it opened nothing.
    clock_->advance(InAppNotifications::kDisplayTime + InAppNotifications::kLeaveTime);
    QVERIFY(host_->cards().isEmpty());
    QVERIFY(opened_.isEmpty());
}

void TestNotificationCards::columnStandsAboveButtonsThatStayClear_data()
{
    // Where the marked part stands in the 800 x 600 window, and whether the column must rise.
    QTest::addColumn<QRect>("part");
    QTest::addColumn<bool>("rises");
    QTest::newRow("a footer across the bottom") << QRect(0, 540, 800, 60) << true;
    // The cards cover x from 444 to 783. This part reaches from 700 to 789 and overlaps them; the
    // one in the next row ends at 319 and leaves the column where it is.
    QTest::newRow("buttons under the column's right edge") << QRect(700, 560, 90, 30) << true;
    QTest::newRow("buttons left of the column") << QRect(20, 540, 300, 40) << false;
    QTest::newRow("buttons above the column") << QRect(500, 10, 280, 40) << false;
}

// Checks two ways of keeping an area free: a widget marked by hand, and the button row of a
// dialog, which is not marked here. In both cases neither a card nor the chip may touch the area.
void TestNotificationCards::columnStandsAboveButtonsThatStayClear()
{
    using M = KavNotificationMetrics;
    QFETCH(QRect, part);
    QFETCH(bool, rises);
    show(QStringLiteral("m1"), QStringLiteral("ann@example.org"));
    show(QStringLiteral("m2"), QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
    const auto cardGeometry = [this](KavNotificationCard *card) {
        // Mapped to the host, so the cards can be compared with areas given in window coordinates,
        // whatever widget they sit in.
        return QRect(card->mapTo(host_.get(), QPoint(M::kShadow, M::kShadow)), QSize(M::kWidth, card->cardHeight()));
    };
    const auto covered = [&](const QRect &area) {
        for (KavNotificationCard *card : host_->cards())
            if (cardGeometry(card).intersects(area))
                return true;
        return host_->hideAllChip()->geometry().intersects(area);
    };

    // Marked after the cards came: they move on their own.
    auto *buttons = new QWidget(host_->child());
    buttons->setGeometry(part);
    buttons->show();
    KavKeepClear::instance().mark(buttons);
    QVERIFY(!covered(part));
    const int newestBottom = cardGeometry(host_->cards().last()).bottom();
    // The column must stay exactly in its corner when the part is out of its way. A column that
    // rose for every marked part would fail the last two rows.
    QCOMPARE(newestBottom == host_->height() - 1 - M::kCorner, !rises);
    // bottom() is the last pixel inside the card, hence the 1. If the spacing were 12, a footer
    // starting at 540 would put the last pixel of the card at 527 and leave 528 to 539 free.
    if (rises)
        QCOMPARE(newestBottom, part.top() - M::kSpacing - 1);

    // Hidden, it holds nothing back.
    buttons->hide();
    QCOMPARE(cardGeometry(host_->cards().last()).bottom(), host_->height() - 1 - M::kCorner);
    delete buttons;

    // A dialog's button row, whatever the dialog puts in it.
    auto *dialog = new KavDialogFrame(QStringLiteral("Options"), host_->child());
    dialog->actions()->addWidget(new QPushButton(QStringLiteral("Cancel"), dialog));
    dialog->actions()->addWidget(new QPushButton(QStringLiteral("OK"), dialog));
    dialog->resize(dialog->sizeHint());
    // Puts the dialog in the bottom right corner, so its buttons lie where the column would stand.
    dialog->move(host_->width() - dialog->width(), host_->height() - dialog->height());
    dialog->show();
    QApplication::processEvents();
    // The geometry of a layout is relative to the dialog, so the position of the dialog is added
    // before comparing it with the cards.
    const QRect actions = dialog->actions()->geometry().translated(dialog->pos());
    // An empty rectangle intersects nothing, and the check below would then pass without testing
    // anything.
    QVERIFY(!actions.isEmpty());
    QVERIFY(!covered(actions));
    delete dialog;
}

void TestNotificationCards::scenesRender_data()
{
    QTest::addColumn<QString>("scene");
    QTest::addColumn<bool>("dark");
    for (const QString &name : notificationSceneNames()) {
        QTest::addRow("%s light", qPrintable(name)) << name << false;
        QTest::addRow("%s dark", qPrintable(name)) << name << true;
    }
}

void TestNotificationCards::scenesRender()
{
    QFETCH(QString, scene);
    QFETCH(bool, dark);
    // The controller is one shared instance, so each row sets its own theme and does not depend on
    // the row before it.
    KavThemeController::instance().setDark(dark, false);
    std::unique_ptr<QWidget> widget(buildNotificationScene(scene, 720));
    QVERIFY(widget);
    widget->show();
    const QImage picture = widget->grab().toImage();
    QCOMPARE(picture.width(), 720);
    // Every card of the scene is on the picture, inside it.
    const auto *host = widget->findChild<NotificationOverlayHost *>();
    QVERIFY(host);
    // Without cards the loop below would have nothing to check and would pass.
    QVERIFY(!host->cards().isEmpty());
    for (KavNotificationCard *card : host->cards())
        QVERIFY(widget->rect().contains(QRect(card->mapTo(widget.get(), QPoint(0, 0)), card->size())));
}

// These tests show widgets, so they need a full QApplication and not the core application that the
// link preview tests run on.
QTEST_MAIN(TestNotificationCards)
// The name and the message on a card draw their emoji from the colour font, as the chat does.
void TestNotificationCards::emojiInACardAreInColour()
{
    // The plain card is the baseline. Same name, same text, no emoji: whatever colour a card has
    // of its own is found here as well.
    model_->show(QStringLiteral("see you at six"), QStringLiteral("m1"), QStringLiteral("ann@example.org"),
                 QStringLiteral("Ann"));
    // Another chat, so this becomes a second card and does not merge with the first. The heart is
    // followed by U+FE0F, which asks for the emoji form of a character that also has a plain text
    // form.
    model_->show(QStringLiteral("see you at six \U0001F600\U0001F44D"), QStringLiteral("m2"),
                 QStringLiteral("bob@example.org"), QStringLiteral("Ann \u2764\uFE0F"));
    QCOMPARE(host_->cards().size(), 2);
    const int plain = colouredPixels(host_->cards().at(0)->grab().toImage());
    const int withEmoji = colouredPixels(host_->cards().at(1)->grab().toImage());
    // Compares the difference and not the bare count, so colour in the card itself is not taken
    // for an emoji. The margin of 40 pixels keeps a few stray ones from passing the test.
    QVERIFY2(withEmoji - plain > 40, qPrintable(QStringLiteral("%1 against %2").arg(withEmoji).arg(plain)));
}

#include "test_notification_cards.moc"
