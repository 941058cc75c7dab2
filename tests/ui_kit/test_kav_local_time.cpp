// The local offset, date and clock of an instant, as the rows show them, against Qt's own
// conversion, in a zone with summer time (Berlin) over days with and without a change.

#include "varnel/ui/kit/kav_local_time.h"

#include <QDateTime>
#include <QTest>

#include <time.h>

using namespace varnel::ui;

class TestKavLocalTime final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    // Every minute of the day, asked from its start, from its end and from its middle first: the
    // answer may not depend on which instant of the day was asked first.
    void matchesTheZoneAllDay_data()
    {
        QTest::addColumn<QDateTime>("dayStartUtc");
        QTest::addColumn<int>("firstAsked"); // minute of the day asked first
        QTest::newRow("an ordinary winter day") << QDateTime(QDate(2024, 1, 17), QTime(0, 0), Qt::UTC) << 0;
        QTest::newRow("the spring change, asked from the start")
            << QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC) << 0;
        QTest::newRow("the spring change, asked from the end")
            << QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC) << 24 * 60 - 1;
        QTest::newRow("the autumn change, asked from the middle")
            << QDateTime(QDate(2024, 10, 27), QTime(0, 0), Qt::UTC) << 61;
        QTest::newRow("an ordinary summer day, asked from the end")
            << QDateTime(QDate(2024, 7, 9), QTime(0, 0), Qt::UTC) << 24 * 60 - 1;
    }
    void matchesTheZoneAllDay()
    {
        QFETCH(QDateTime, dayStartUtc);
        QFETCH(int, firstAsked);
        const qint64 start = dayStartUtc.toMSecsSinceEpoch();
        constexpr qint64 kMinute = 60 * 1000;
        (void)kavLocalOffsetSeconds(start + firstAsked * kMinute);
        for (int minute = 0; minute < 24 * 60; ++minute) {
            const qint64 ms = start + minute * kMinute;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
            QCOMPARE(kavLocalOffsetSeconds(ms), local.offsetFromUtc());
            QCOMPARE(kavLocalDate(ms), local.date());
            QCOMPARE(kavLocalClockText(ms), local.time().toString(QStringLiteral("HH:mm")));
        }
    }
};

QTEST_GUILESS_MAIN(TestKavLocalTime)
#include "test_kav_local_time.moc"
