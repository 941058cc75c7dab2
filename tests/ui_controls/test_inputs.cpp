// The typed-text inputs and the small shared controls: the sign-in field keeps the caret where the
// user left it, the search box's text insets, the feedback guide's reading of its text, and the
// orb that answers only while enabled, and the scroll bar whose painted thumb is the one a press
// grabs.

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/controls/feedback_guide_steps.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace varnel::ui;

// QTest runs these slots in the order they are declared, except for initTestCase, which comes
// first wherever it stands. A slot ending in _data fills the table for the slot of the same name,
// which then runs once for each row. One motion guard and its clock serve them all.
class TestInputs : public QObject {
    Q_OBJECT

private slots:
    void guideStepsKeepTheirLinesInAWiderColumn_data();
    void guideStepsKeepTheirLinesInAWiderColumn();
    void initTestCase();
    void cleanupTestCase();
    void loginValueKeepsCaret_data();
    void loginValueKeepsCaret();
    void loginTypingReportsEveryEdit();
    void loginObscuresWithBullets();
    void searchTextInsets_data();
    void searchTextInsets();
    void searchFocusSwapsLook();
    void feedbackGuide_data();
    void feedbackGuide();
    void guideShowsWhatItHas_data();
    void guideShowsWhatItHas();
    void orbAnswersOnlyWhileEnabled_data();
    void orbAnswersOnlyWhileEnabled();
    void orbGlyphNudge_data();
    void orbGlyphNudge();
    void scrollThumbIsWhatAPressGrabs_data();
    void scrollThumbIsWhatAPressGrabs();

private:
    // Must stay above the clock reference, which is bound to this object's clock while the members
    // are being constructed.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};
    KavManualAnimationClock &animationClock_ = motion_.clock();
};

void TestInputs::initTestCase()
{
    // Text widths and wrapped heights depend on the font, so it is loaded before a test creates a
    // widget.
    varnel::test::loadTestFont();
}

void TestInputs::cleanupTestCase() {}

// The caret and selectAll columns describe the field before the second setValue, and the last two
// columns describe it afterwards. Setting the same value must change nothing, while a new value
// moves the caret to its end: 8 for the eight characters of "bob@host".
void TestInputs::loginValueKeepsCaret_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("caretAfter");
    QTest::addColumn<bool>("selected");
    QTest::newRow("same value leaves the caret mid-text") << "alice" << 2 << false << "alice" << 2 << false;
    QTest::newRow("same value leaves the caret at the start") << "alice" << 0 << false << "alice" << 0 << false;
    // The caret is 5 here because selecting all of "alice" leaves the cursor at the end of its
    // five letters.
    QTest::newRow("same value leaves a selection") << "alice" << 5 << true << "alice" << 5 << true;
    QTest::newRow("new value puts the caret at its end") << "alice" << 2 << false << "bob@host" << 8 << false;
    QTest::newRow("new value drops a selection") << "alice" << 5 << true << "bob" << 3 << false;
    QTest::newRow("cleared") << "alice" << 3 << false << "" << 0 << false;
}

void TestInputs::loginValueKeepsCaret()
{
    QFETCH(QString, start);
    QFETCH(int, caret);
    QFETCH(bool, selectAll);
    QFETCH(QString, next);
    QFETCH(int, caretAfter);
    QFETCH(bool, selected);
    KavLoginTextInput input;
    input.setValue(start);
    // The caret is placed after the first value, since setting a new value moves it. Selecting all
    // comes after that and moves the caret again, to the end.
    input.field()->setCursorPosition(caret);
    if (selectAll)
        input.field()->selectAll();
    // This second call is the one under test. It has to tell a repeated value from a new one.
    input.setValue(next);
    QCOMPARE(input.value(), next);
    QCOMPARE(input.field()->cursorPosition(), caretAfter);
    QCOMPARE(input.field()->hasSelectedText(), selected);
}

void TestInputs::loginTypingReportsEveryEdit()
{
    QWidget window;
    auto *input = new KavLoginTextInput(&window);
    input->setGeometry(0, 0, 300, 46);
    window.show();
    // The field can take keyboard focus only in a window that is really up, so the typing waits
    // for that.
    QVERIFY(varnel::test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    input->setValue(QStringLiteral("alce"));
    // The parent echoes every edit back as the new value, as a sign-in form does.
    QObject::connect(input, &KavLoginTextInput::changed, input, &KavLoginTextInput::setValue);
    // The spy starts after the first value is set, so it counts the typed edits alone. An echo
    // that reported itself as another edit would push the count past three.
    QSignalSpy edits(input, &KavLoginTextInput::changed);
    input->field()->setFocus();
    input->field()->setCursorPosition(2);
    // From "alce" with the caret at 2, the i gives "alice" with the caret at 3, the x gives
    // "alixce" with the caret at 4, and the backspace returns to "alice" at 3. An echo that threw
    // the caret to the end would still leave "alice" but put the caret at 5, so the position is
    // checked too.
    QTest::keyClicks(input->field(), QStringLiteral("i"));
    QTest::keyClicks(input->field(), QStringLiteral("x"));
    QTest::keyClick(input->field(), Qt::Key_Backspace);
    QCOMPARE(input->value(), QStringLiteral("alice"));
    QCOMPARE(input->field()->cursorPosition(), 3);
    QCOMPARE(edits.count(), 3);
    // Only the user's edits are reported, not the parent's own value.
    input->setValue(QStringLiteral("bob"));
    QCOMPARE(edits.count(), 3);
}

void TestInputs::loginObscuresWithBullets()
{
    KavLoginTextInput input;
    input.setObscure(true);
    input.setValue(QStringLiteral("secret"));
    QCOMPARE(input.field()->echoMode(), QLineEdit::Password);
    // The character that hides a password normally depends on the style, so the exact bullet is
    // checked, one for each of the six letters, while value() still returns the plain text.
    QCOMPARE(input.field()->displayText(), QString(6, QChar(0x2022)));
    QCOMPARE(input.value(), QStringLiteral("secret"));
    QCOMPARE(input.height(), 46);
}

// The margins are left, top, right and bottom. The rows follow one sum: half the height left over
// by the font, held between 1 and 24, then one more above and one less below. For 34 and 13 that
// is 10.5, giving 11.5 and 9.5. For 10 and 13 it would be -1.5, so 1 is used, giving 2 and 0. The
// trailing value is passed on as the right margin.
void TestInputs::searchTextInsets_data()
{
    QTest::addColumn<qreal>("height");
    QTest::addColumn<qreal>("font");
    QTest::addColumn<qreal>("trailing");
    QTest::addColumn<QMarginsF>("insets");
    QTest::newRow("roster box") << 34.0 << 13.0 << 10.0 << QMarginsF(32, 11.5, 10, 9.5);
    QTest::newRow("large box") << 44.0 << 16.0 << 52.0 << QMarginsF(32, 15, 52, 13);
    QTest::newRow("shorter than the font clamps to 1") << 10.0 << 13.0 << 68.0 << QMarginsF(32, 2, 68, 0);
    QTest::newRow("very tall clamps to 24") << 100.0 << 13.0 << 48.0 << QMarginsF(32, 25, 48, 23);
}

void TestInputs::searchTextInsets()
{
    QFETCH(qreal, height);
    QFETCH(qreal, font);
    QFETCH(qreal, trailing);
    QFETCH(QMarginsF, insets);
    QCOMPARE(kavSearchFieldTextInsets(height, font, trailing), insets);
}

void TestInputs::searchFocusSwapsLook()
{
    QWidget window;
    auto *search = new KavSearchField(&window);
    // Gives the focus somewhere else to go, so the search field can be seen both before it has the
    // focus and after it has lost it.
    auto *other = new QLineEdit(&window);
    search->setGeometry(10, 10, 300, search->sizeHint().height());
    other->setGeometry(10, 80, 300, 30);
    window.show();
    QVERIFY(varnel::test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    window.activateWindow();
    other->setFocus();
    QVERIFY(!search->isFocused());
    QCOMPARE(search->box().height(), 34.0);
    // Taken before the click as the picture to compare with. The comparisons below only ask
    // whether a pixel changed, so they don't depend on exact theme colours.
    const QImage idle = search->grab().toImage();
    // The idle inner shadow lies over the whole box and lets a click through to the field.
    QVERIFY(search->idleShadow()->isVisible());
    // The box is smaller than the widget, which leaves room around it for the focus ring. The
    // shadow must match the box and not the whole widget.
    QCOMPARE(QRectF(search->idleShadow()->geometry()), search->box());
    QVERIFY(search->idleShadow()->findChild<KavInsetShadow *>());
    QTest::mouseClick(search, Qt::LeftButton, {}, search->box().center().toPoint());
    QVERIFY(search->lineEdit()->hasFocus());
    QVERIFY(search->isFocused());
    QVERIFY(!search->idleShadow()->isVisible());
    // The ring is painted outside the box at once, before the border animation has moved.
    const QImage focused = search->grab().toImage();
    // Four pixels above the top edge of the box, in the margin where only the ring is painted.
    const QPoint ringPixel(qRound(search->box().center().x()), qRound(search->box().top()) - 4);
    QVERIFY(idle.pixelColor(ringPixel) != focused.pixelColor(ringPixel));
    // Just under the top border the idle box is darker by its shadow.
    const QPoint shadowPixel(qRound(search->box().center().x()), qRound(search->box().top()) + 2);
    QVERIFY(idle.pixelColor(shadowPixel) != focused.pixelColor(shadowPixel));
    // Losing the focus must bring the idle look back, so the swap is checked in both directions.
    other->setFocus();
    QVERIFY(!search->isFocused());
    QVERIFY(search->idleShadow()->isVisible());
}

// The rows set out the reading rules. A plain line is the heading only if no step came before it,
// later plain lines become steps, one bullet mark is taken off a step, and one colon is taken off
// the end of the heading.
void TestInputs::feedbackGuide_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("plain first line with colon heads three bullets")
        << "How to report:\n• Open the chat\n• Describe it\n• Send"
        << "How to report" << QStringList{"Open the chat", "Describe it", "Send"};
    // With a bullet first there is no heading any more, so the plain line becomes a step and keeps
    // its colon.
    QTest::newRow("bullet first, later plain line is a step")
        << "- Open the chat\nDescribe it:\n* Send"
        << "" << QStringList{"Open the chat", "Describe it:", "Send"};
    QTest::newRow("only blank lines") << "\n   \n\t\n"
                                      << "" << QStringList{};
    QTest::newRow("empty") << ""
                           << "" << QStringList{};
    // Only one mark is removed, so "-- f" leaves "- f" as the text of the step.
    QTest::newRow("every bullet mark, first match only") << "Steps\n• a\n· b\n- c\n– d\n* e\n-- f"
                                                         << "Steps" << QStringList{"a", "b", "c", "d", "e", "- f"};
    QTest::newRow("blank lines and padding dropped") << "\n  Heading  \n\n   •   one   \n"
                                                     << "Heading" << QStringList{"one"};
    // A bullet with nothing after it gives no step and doesn't use up the heading's place, so the
    // plain line that follows still becomes the heading.
    QTest::newRow("bare bullet takes nothing") << "•\nHeading:\n•  \n• one"
                                               << "Heading" << QStringList{"one"};
    QTest::newRow("only the final colon goes") << "Note: steps::\nrest"
                                               << "Note: steps:" << QStringList{"rest"};
}

void TestInputs::feedbackGuide()
{
    QFETCH(QString, text);
    QFETCH(QString, heading);
    QFETCH(QStringList, steps);
    const FeedbackGuideSteps parsed = parseFeedbackGuide(text);
    QCOMPARE(parsed.heading, heading);
    QCOMPARE(parsed.steps, steps);
}

// The send button needs both a label and a callback, so the last two rows leave out one of them
// each. A note of spaces counts as no note.
void TestInputs::guideShowsWhatItHas_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("withSend");
    QTest::addColumn<bool>("heading");
    QTest::addColumn<int>("stepRows");
    QTest::addColumn<bool>("noteShown");
    QTest::addColumn<bool>("button");
    QTest::newRow("full card") << "Do this:\n• a\n• b"
                               << "note"
                               << "Send" << true << true << 2 << true << true;
    QTest::newRow("blank steps, blank note") << "\n \n"
                                             << "   "
                                             << "Send" << true << false << 0 << false << true;
    QTest::newRow("callback without label") << "• a"
                                            << ""
                                            << "" << true << false << 1 << false << false;
    QTest::newRow("label without callback") << "• a"
                                            << ""
                                            << "Send" << false << false << 1 << false << false;
}

void TestInputs::guideShowsWhatItHas()
{
    QFETCH(QString, steps);
    QFETCH(QString, note);
    QFETCH(QString, label);
    QFETCH(bool, withSend);
    QFETCH(bool, heading);
    QFETCH(int, stepRows);
    QFETCH(bool, noteShown);
    QFETCH(bool, button);
    KavFeedbackGuide guide;
    // A longer guide first, so the rows it leaves behind must be hidden again.
    guide.setGuide(QStringLiteral("• 1\n• 2\n• 3\n• 4"), QStringLiteral("n"));
    // The rows expect two steps at most, so after the four set above at least two labels have to
    // disappear.
    guide.setGuide(steps, note);
    int sent = 0;
    // Without a callback an empty function is passed, which the guide has to treat as nothing to
    // call.
    guide.setSend(label, withSend ? std::function<void()>([&] { ++sent; }) : std::function<void()>());
    // isVisible is true only for a child of a shown widget, so the checks need the guide on
    // screen.
    guide.show();
    QCOMPARE(guide.headingLabel()->isVisible(), heading);
    QCOMPARE(guide.visibleStepCount(), stepRows);
    QCOMPARE(guide.noteLabel()->isVisible(), noteShown);
    QCOMPARE(guide.sendButton()->isVisible(), button);
    if (button) {
        QTest::mouseClick(guide.sendButton(), Qt::LeftButton);
        QCOMPARE(sent, 1);
    }
}

void TestInputs::orbAnswersOnlyWhileEnabled_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("taps");
    QTest::newRow("enabled") << true << 1;
    QTest::newRow("disabled") << false << 0;
}

void TestInputs::orbAnswersOnlyWhileEnabled()
{
    QFETCH(bool, enabled);
    QFETCH(int, taps);
    int tapped = 0;
    KavLimeOrb orb(new KavOrbGlyph(QStringLiteral("send"), 18), 40);
    orb.setOnTap([&] { ++tapped; });
    orb.setEnabled(enabled);
    orb.show();
    QTest::mouseClick(&orb, Qt::LeftButton);
    QTest::keyClick(&orb, Qt::Key_Space);
    // The orb is tried twice, once with the mouse and once with the space key. An enabled orb
    // therefore gives 2 and a disabled one 0, and an orb that answered just one of them would give
    // 1.
    QCOMPARE(tapped, 2 * taps);
}

// Positive y points down. The offset for send is -0.08 and 0.06 of its size of 20, and the one for
// play is 0.1 of 22. Other glyphs get no offset.
void TestInputs::orbGlyphNudge_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<QPointF>("nudge");
    QTest::newRow("send 20 goes left and down") << "send" << 20.0 << QPointF(-1.6, 1.2);
    QTest::newRow("play 22 goes right") << "play" << 22.0 << QPointF(2.2, 0);
    QTest::newRow("other glyphs stay") << "phone" << 20.0 << QPointF(0, 0);
}

void TestInputs::orbGlyphNudge()
{
    QFETCH(QString, icon);
    QFETCH(qreal, size);
    QFETCH(QPointF, nudge);
    const QPointF got = kavOrbGlyphNudge(icon, size);
    // qFuzzyCompare is no use when one of its values is zero, and several expected offsets are
    // zero, so 1 is added to both sides.
    QVERIFY(qFuzzyCompare(1 + got.x(), 1 + nudge.x()) && qFuzzyCompare(1 + got.y(), 1 + nudge.y()));
}

// The range runs to 100000 with a page of 10 on a bar 200 pixels long. A thumb in proportion would
// be about 0.02 pixels, so the minimum length decides its size.
void TestInputs::scrollThumbIsWhatAPressGrabs_data()
{
    QTest::addColumn<bool>("thin");
    QTest::addColumn<int>("value");
    // A long range keeps the thumb at its shortest grabbable length.
    QTest::newRow("at the top") << false << 0;
    QTest::newRow("at the top, thin") << true << 0;
    QTest::newRow("in the middle") << false << 50000;
    QTest::newRow("at the bottom, thin") << true << 100000;
}

void TestInputs::scrollThumbIsWhatAPressGrabs()
{
    QFETCH(bool, thin);
    QFETCH(int, value);
    // Declared before the bar so that it outlives it: setStyle does not take ownership.
    KavStyle style;
    KavRawScrollbar bar(Qt::Vertical, thin);
    bar.setStyle(&style);
    // The range has to be set before the value, because a slider clamps its value to the range it
    // has at that moment.
    bar.setRange(0, 100000);
    bar.setPageStep(10);
    bar.setValue(value);
    bar.resize(bar.sizeHint().width(), 200);
    QCOMPARE(bar.width(), int(thin ? KavThemeMetrics::kRailScrollbarThickness : KavThemeMetrics::kScrollbarThickness));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    // The rows of the middle column painted fully in the thumb's colour.
    const QImage image = bar.grab().toImage();
    // Image rows serve as widget coordinates further down, which holds at a device pixel ratio of
    // 1.
    const int x = bar.width() / 2;
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Only exact matches count, so blended pixels at the thumb's ends are left out. The first
        // match fixes the start and each later one moves the end.
        if (image.pixel(x, y) == kav().scrollThumb.rgba()) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    QVERIFY(first >= 0);
    // Two pixels are allowed for the blended ends that the scan leaves out.
    QVERIFY(last - first + 1 >= KavThemeMetrics::kScrollbarMinThumb - 2);

    // Inside the painted thumb a press takes hold of it; just outside it the bar jumps there.
    const auto valueAfterPressAt = [&](int y) {
        // An earlier press may have moved the bar, so each try starts again from the row's value.
        bar.setValue(value);
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(x, y));
        // Read before the release, so it shows what the press alone did.
        const int after = bar.value();
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(x, y));
        return after;
    };
    // One pixel inside each end of the painted thumb: a press that takes hold of it must leave the
    // value as it was.
    QCOMPARE(valueAfterPressAt(first + 1), value);
    QCOMPARE(valueAfterPressAt(last - 1), value);
    // At the ends of the range there may be no room beyond the thumb. With a value of 0 it starts
    // near the top, so the press above it is left out.
    if (first >= 3)
        QVERIFY(valueAfterPressAt(first - 3) != value);
    if (last + 3 < bar.height())
        QVERIFY(valueAfterPressAt(last + 3) != value);
}

int main(int argc, char **argv)
{
    // The application must exist before the test object, whose members are constructed with it,
    // and before the first widget.
    QApplication app(argc, argv);
    TestInputs test;
    // The result is the number of failed tests, so the process ends with zero only if they all
    // pass.
    return QTest::qExec(&test, argc, argv);
}

void TestInputs::guideStepsKeepTheirLinesInAWiderColumn_data()
{
    QTest::addColumn<QString>("steps");
    // Set after the guide shows, as a change of language does.
    QTest::addColumn<bool>("whileShown");
    // Four steps, some far too long for one line in a guide 300 pixels wide.
    const QString wrapping =
        QStringLiteral("Что проверить:\n• Отправьте сообщение, затем фото\n• Ответьте, отредактируйте и отправьте "
                       "голосовое\n• Поставьте статус и посмотрите его с другого устройства\n• Закройте "
                       "приложение и проверьте, пришло ли уведомление");
    QTest::newRow("short lines") << QStringLiteral("Worth trying:\n• Send a message\n• Reply\n• Set a status") << false;
    QTest::newRow("lines that wrap") << wrapping << false;
    QTest::newRow("lines that wrap, set while shown") << wrapping << true;
}

// The guide is narrower than the column it stands in (its maximum width): every step still gets
// the height its wrapped text needs, not the height counted at the column's width.
void TestInputs::guideStepsKeepTheirLinesInAWiderColumn()
{
    QFETCH(QString, steps);
    QFETCH(bool, whileShown);
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    // The layout makes the guide a child of the column, which then deletes it.
    auto *guide = new KavFeedbackGuide;
    // The gap between 300 here and the 900 of the column is what the test is about: text counted
    // at 900 needs fewer lines than it takes at 300.
    guide->setMaximumWidth(300);
    const QString note = QStringLiteral("If something fails, say what you clicked.");
    // The guide shown first in the last case has four steps, as many as the text that replaces it.
    // No row is added, so the heights have to follow from the longer text alone.
    guide->setGuide(whileShown ? QStringLiteral("Worth trying:\n• Send\n• Reply\n• Status\n• Close") : steps, note);
    layout->addWidget(guide);
    // The stretch takes up spare height. Without it the labels could be drawn out, and a height
    // counted too small would pass unnoticed.
    layout->addStretch(1);
    // Shown at the height the column asks for; a change while shown has room to grow into.
    column.resize(900, 40);
    // In the first two cases the column gets just the height it asks for, so a count that is too
    // low shows up as a label that is too short.
    column.resize(900, whileShown ? 600 : column.heightForWidth(900));
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    if (whileShown) {
        guide->setGuide(steps, note);
        // Layouts are redone through posted events, and handling one can post another, so a few
        // rounds are run before measuring.
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }
    for (const QLabel *label : guide->findChildren<QLabel *>()) {
        // Hidden labels are passed over, since the layout gives them no place and their height
        // says nothing.
        if (!label->isVisible())
            continue;
        // The needed height is worked out from the width the label really has, not from the width
        // of the column.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1: %2 px for %3")
                                .arg(label->text().left(20))
                                .arg(label->height())
                                .arg(label->heightForWidth(label->width()))));
    }
}

#include "test_inputs.moc"
