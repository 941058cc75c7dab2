// Counted texts: the plural form each language gives a count (English one/other; Russian and
// Ukrainian one/few/many, where the last two digits decide), the count put into its form, and
// the counted texts of the interface in each form.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/demo/workspace_texts.h"
#include "varnel/ui/desktop/desktop_texts.h"
#include "varnel/ui/shell/shell_texts.h"

#include <QTest>

using namespace varnel::ui;

// Checks counted texts in three steps: the plural form chosen for a number, a sample text with the
// number put in, and the interface's own texts fetched by name. Each test reads its rows from the
// _data function of the same name. The steps build on each other, so when the form test fails,
// failures in the two text tests probably share its cause. The metatype declarations let the
// language and form enums travel as table columns.
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)
Q_DECLARE_METATYPE(varnel::ui::PluralForm)

namespace {

// The messages of a chat, as a group's header counts them.
constexpr UiPlural kMessages{{"%1 message", "%1 messages"},
                             {"%1 сообщение", "%1 сообщения", "%1 сообщений"},
                             {"%1 повідомлення", "%1 повідомлення", "%1 повідомлень"}};

// The interface's counted texts, by name.
const UiPlural *interfaceText(const QString &name)
{
    // These names are the keys that interfaceTexts_data uses in its rows; a text added to the
    // table needs a branch here too.
    if (name == u"unread badge")
        return &desktop_text::kUnreadBadge;
    if (name == u"room members")
        return &workspace_text::kMemberCount;
    if (name == u"processor cores")
        return &shell_text::kCoreCount;
    // An unknown name gives null, which interfaceTexts reports as a failed check before it uses
    // the pointer.
    return nullptr;
}

} // namespace

class TestPlural : public QObject {
    Q_OBJECT

private slots:
    void form_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<PluralForm>("english");
        // One column serves Russian and Ukrainian, which share the rule: a last digit of 1 gives
        // one, 2 to 4 give few, the rest many, except that last two digits of 11 to 14 always give
        // many.
        QTest::addColumn<PluralForm>("slavic");
        using F = PluralForm;
        // Zero has no form of its own and takes many in all three languages, as in "0 messages".
        QTest::newRow("0") << qint64(0) << F::many << F::many;
        QTest::newRow("1") << qint64(1) << F::one << F::one;
        QTest::newRow("2") << qint64(2) << F::many << F::few;
        QTest::newRow("4") << qint64(4) << F::many << F::few;
        QTest::newRow("5") << qint64(5) << F::many << F::many;
        // The last digit 1 alone would give one; the last two digits, 11, overrule it.
        QTest::newRow("11: the teens take many") << qint64(11) << F::many << F::many;
        QTest::newRow("12") << qint64(12) << F::many << F::many;
        QTest::newRow("14") << qint64(14) << F::many << F::many;
        // 21 ends in 1 and is not a teen, so the Slavic form is one. English gives one only to the
        // number 1 itself and says many here.
        QTest::newRow("21: one again") << qint64(21) << F::many << F::one;
        QTest::newRow("22") << qint64(22) << F::many << F::few;
        QTest::newRow("25") << qint64(25) << F::many << F::many;
        QTest::newRow("101") << qint64(101) << F::many << F::one;
        // Only the last two digits matter: 111 leaves 11 and takes many, while 101 above leaves 01
        // and takes one.
        QTest::newRow("111: the hundreds' teens") << qint64(111) << F::many << F::many;
        QTest::newRow("112") << qint64(112) << F::many << F::many;
        QTest::newRow("1004") << qint64(1004) << F::many << F::few;
        // Ends in 01, so the Slavic form is one. Cut to 32 bits the count would become 705032705,
        // which ends in 05 and would give many, so the row catches a narrowed parameter.
        QTest::newRow("past 32 bits") << qint64(5000000001) << F::many << F::one;
    }
    void form()
    {
        QFETCH(qint64, count);
        QFETCH(PluralForm, english);
        QFETCH(PluralForm, slavic);
        QCOMPARE(pluralFormFor(UiLanguage::English, count), english);
        QCOMPARE(pluralFormFor(UiLanguage::Russian, count), slavic);
        QCOMPARE(pluralFormFor(UiLanguage::Ukrainian, count), slavic);
    }

    // The counts repeat those of form_data up to 111, now with the written result. In kMessages
    // the Ukrainian one and few are spelled alike, so that column cannot tell them apart; form()
    // and the interface texts do.
    void text_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("uk");
        QTest::newRow("0") << qint64(0) << "0 messages"
                           << "0 сообщений"
                           << "0 повідомлень";
        QTest::newRow("1") << qint64(1) << "1 message"
                           << "1 сообщение"
                           << "1 повідомлення";
        QTest::newRow("2") << qint64(2) << "2 messages"
                           << "2 сообщения"
                           << "2 повідомлення";
        QTest::newRow("4") << qint64(4) << "4 messages"
                           << "4 сообщения"
                           << "4 повідомлення";
        QTest::newRow("5") << qint64(5) << "5 messages"
                           << "5 сообщений"
                           << "5 повідомлень";
        QTest::newRow("11") << qint64(11) << "11 messages"
                            << "11 сообщений"
                            << "11 повідомлень";
        QTest::newRow("12") << qint64(12) << "12 messages"
                            << "12 сообщений"
                            << "12 повідомлень";
        QTest::newRow("14") << qint64(14) << "14 messages"
                            << "14 сообщений"
                            << "14 повідомлень";
        // The number goes in whole although its last digits choose the form: 21 picks the singular
        // noun in Russian and still prints as 21.
        QTest::newRow("21") << qint64(21) << "21 messages"
                            << "21 сообщение"
                            << "21 повідомлення";
        QTest::newRow("22") << qint64(22) << "22 messages"
                            << "22 сообщения"
                            << "22 повідомлення";
        QTest::newRow("25") << qint64(25) << "25 messages"
                            << "25 сообщений"
                            << "25 повідомлень";
        QTest::newRow("101") << qint64(101) << "101 messages"
                             << "101 сообщение"
                             << "101 повідомлення";
        QTest::newRow("111") << qint64(111) << "111 messages"
                             << "111 сообщений"
                             << "111 повідомлень";
    }
    void text()
    {
        QFETCH(qint64, count);
        QFETCH(QString, en);
        QFETCH(QString, ru);
        QFETCH(QString, uk);
        // Comparing the whole string checks the choice of form and the replacement of %1 together.
        QCOMPARE(kMessages.in(UiLanguage::English, count), en);
        QCOMPARE(kMessages.in(UiLanguage::Russian, count), ru);
        QCOMPARE(kMessages.in(UiLanguage::Ukrainian, count), uk);
    }

    void interfaceTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // Adds one row for each count and names it after its contents, such as "room members, ru
        // 21". The tag serves only that name; the language column is what the test uses.
        const auto rows = [](const char *name, UiLanguage language, const char *tag,
                             std::initializer_list<std::pair<qint64, const char *>> forms) {
            for (const auto &[count, text] : forms)
                QTest::addRow("%s, %s %lld", name, tag, count)
                    << QString::fromUtf8(name) << language << count << QString::fromUtf8(text);
        };
        // English has two forms, so 1 and 2 cover it. The Slavic lists use 1, 2 and 5 for the
        // three forms and 21 for the return to the first.
        rows("unread badge", UiLanguage::English, "en", {{1, "1 unread"}, {2, "2 unread"}});
        // Russian writes few and many alike in this text, so 2 and 5 share an ending; the
        // Ukrainian rows below have a separate word for 2.
        rows("unread badge", UiLanguage::Russian, "ru",
             {{1, "1 непрочитанное"}, {2, "2 непрочитанных"}, {5, "5 непрочитанных"}, {21, "21 непрочитанное"}});
        rows("unread badge", UiLanguage::Ukrainian, "uk",
             {{1, "1 непрочитане"}, {2, "2 непрочитані"}, {5, "5 непрочитаних"}, {21, "21 непрочитане"}});
        rows("room members", UiLanguage::English, "en", {{1, "1 member"}, {2, "2 members"}});
        rows("room members", UiLanguage::Russian, "ru",
             {{1, "1 участник"}, {2, "2 участника"}, {5, "5 участников"}, {21, "21 участник"}});
        rows("room members", UiLanguage::Ukrainian, "uk",
             {{1, "1 учасник"}, {2, "2 учасники"}, {5, "5 учасників"}, {21, "21 учасник"}});
        rows("processor cores", UiLanguage::English, "en", {{1, "1 core"}, {2, "2 cores"}});
        // The Russian and Ukrainian words are the same here, so only the other two texts can show
        // that the right language was picked.
        rows("processor cores", UiLanguage::Russian, "ru",
             {{1, "1 ядро"}, {2, "2 ядра"}, {5, "5 ядер"}, {21, "21 ядро"}});
        rows("processor cores", UiLanguage::Ukrainian, "uk",
             {{1, "1 ядро"}, {2, "2 ядра"}, {5, "5 ядер"}, {21, "21 ядро"}});
    }
    void interfaceTexts()
    {
        QFETCH(QString, name);
        QFETCH(UiLanguage, language);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        const UiPlural *plural = interfaceText(name);
        // QVERIFY returns from the test on failure, so the null pointer is not dereferenced below.
        QVERIFY(plural);
        QCOMPARE(plural->in(language, count), text);
    }
};

// The tests only compute and compare values, so no application object is created.
QTEST_APPLESS_MAIN(TestPlural)
#include "test_plural.moc"
