// The call chip: each outcome's glyph, label and colour class, unknown outcomes read as a call
// that took place in its direction, the duration only when the call lasted, and the time.

#include "support/ui_test_font.h"
#include "varnel/ui/row/kav_call_chip_row.h"

#include <QDateTime>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

using OptText = std::optional<QString>;
using OptSeconds = std::optional<qint64>;
// Registers the optional with Qt's meta-type system, so that addColumn and QFETCH can carry it
// through a data table. An empty optional means the message has no such field, which is a
// different input from an empty string.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptSeconds)

class TestCallChip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void outcomeTable_data();
    void outcomeTable();
    void durationText_data();
    void durationText();
};

// The first four columns are what the message and the row are given, the last four what the chip
// must answer. The language travels as an int and is cast back in outcomeTable(), which spares
// registering one more type.
void TestCallChip::outcomeTable_data()
{
    QTest::addColumn<OptText>("outcome");
    QTest::addColumn<OptText>("direction");
    QTest::addColumn<OptSeconds>("seconds");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<QString>("duration");
    const int en = int(UiLanguage::English);
    QTest::newRow("completed outgoing of 65 s")
        << OptText("completed") << OptText("outgoing") << OptSeconds(65) << en << "phone-outgoing"
        << "Outgoing" << false << "1:05";
    QTest::newRow("absent outcome, incoming")
        << OptText() << OptText("incoming") << OptSeconds(5) << en << "phone-incoming"
        << "Incoming" << false << "0:05";
    // Zero seconds yields an empty duration here, although callChipDuration(0) in the table below
    // yields "0:00": leaving the duration out is the chip's decision, not the formatter's.
    QTest::newRow("missed: red, no duration")
        << OptText("missed") << OptText("incoming") << OptSeconds(0) << en << "phone-missed"
        << "Missed" << true << "";
    QTest::newRow("declined") << OptText("declined") << OptText("outgoing") << OptSeconds() << en << "phone-off"
                              << "Declined" << true << "";
    // Shares its glyph with "declined" and differs in the colour flag, so the flag can't be
    // derived from the icon.
    QTest::newRow("canceled is not a loss")
        << OptText("canceled") << OptText("outgoing") << OptSeconds() << en << "phone-off"
        << "Canceled" << false << "";
    QTest::newRow("no answer") << OptText("noAnswer") << OptText("outgoing") << OptSeconds() << en << "phone-missed"
                               << "No answer" << true << "";
    QTest::newRow("busy, Russian") << OptText("busy") << OptText("outgoing") << OptSeconds() << int(UiLanguage::Russian)
                                   << "phone-off"
                                   << "Занято" << true << "";
    // 3600 / 60 = 60 minutes and 0 seconds, hence "60:00" and no hour field.
    QTest::newRow("unknown outcome reads as outgoing call")
        << OptText("transferred") << OptText("outgoing") << OptSeconds(3600) << en << "phone-outgoing"
        << "Outgoing" << false << "60:00";
    QTest::newRow("unknown direction is incoming, Ukrainian")
        << OptText() << OptText("sideways") << OptSeconds() << int(UiLanguage::Ukrainian) << "phone-incoming"
        << "Вхідний" << false << "";
}

void TestCallChip::outcomeTable()
{
    QFETCH(OptText, outcome);
    QFETCH(OptText, direction);
    QFETCH(OptSeconds, seconds);
    QFETCH(int, language);
    QFETCH(QString, icon);
    QFETCH(QString, label);
    QFETCH(bool, negative);
    QFETCH(QString, duration);
    ChatMessage m;
    m.callOutcome = outcome;
    m.callDirection = direction;
    m.callDurationSeconds = seconds;
    // Built in local time because the chip shows local time: 14:03 comes back as "14:03" whatever
    // zone the machine is in.
    m.timestamp = QDateTime(QDate(2026, 5, 1), QTime(14, 3), Qt::LocalTime).toMSecsSinceEpoch();
    KavCallChipRow chip;
    chip.setMessage(m, UiLanguage(language));
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the macro.
    QCOMPARE(chip.outcome(), (CallChipOutcome{icon, label, negative}));
    QCOMPARE(chip.durationText(), duration);
    QCOMPARE(chip.timeText(), QStringLiteral("14:03"));
    // Centred in whatever width the list gives it.
    chip.resize(600, chip.sizeHint().height());
    // right() counts as the last covered pixel, hence the - 1. A pill 101 px wide can't be centred
    // exactly in 600: from 249 to 349 it leaves 249 on the left and 250 on the right, and that odd
    // pixel is the difference allowed.
    QVERIFY(qAbs(chip.pillRect().left() - (600 - chip.pillRect().right() - 1)) <= 1);
}

void TestCallChip::durationText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0:00";
    QTest::newRow("negative counts as zero") << qint64(-5) << "0:00";
    // 65 = 1 * 60 + 5: the seconds are padded to two digits, the minutes are not.
    QTest::newRow("minute and five") << qint64(65) << "1:05";
    QTest::newRow("an hour stays in minutes") << qint64(3600) << "60:00";
}

void TestCallChip::durationText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(callChipDuration(seconds), text);
}

QTEST_MAIN(TestCallChip)
#include "test_call_chip.moc"
