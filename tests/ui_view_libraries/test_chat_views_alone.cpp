// The first chat opened with nothing before it (a notification's click): its views, looked for
// while its first page is read, map none of the libraries that only the command palette, the
// new-chat dialog or a call need, each of which would cost that click its mapping and
// relocation. Asking for the palette then opens them, and it works here.

#include "varnel/ui/app/chat_tools.h"
#include "varnel/ui/app/chat_views.h"
#include "varnel/ui/shell/shell_palette.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <memory>

using namespace varnel::ui;

namespace {

QByteArray mappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

class TestChatViewsAlone : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!mappings().contains("/libvarnel_ui_chat_views.so"));
        prefetchChatViews(ChatViewsAhead::viewsOnly);
        QVERIFY(chatViews());
        QVERIFY(mappings().contains("/libvarnel_ui_chat_views.so"));
    }

    void leaveTheToolsLibrariesUnmapped_data()
    {
        QTest::addColumn<QString>("library");
        for (const char *name :
             {"libvarnel_ui_chat_tools.so", "libvarnel_ui_command.so", "libvarnel_ui_newchat.so",
              "libvarnel_ui_linking.so", "libvarnel_ui_signin.so", "libvarnel_calls.so", "libqrencode.so"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void leaveTheToolsLibrariesUnmapped()
    {
        QFETCH(QString, library);
        QVERIFY2(!mappings().contains(QByteArray('/' + library.toLatin1())), qPrintable(library));
    }

    void thePaletteOpensItsLibraryWhenAskedFor()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const ChatTools *tools = chatTools();
        QVERIFY(tools);
        QVERIFY(mappings().contains("/libvarnel_ui_chat_tools.so"));
        QCOMPARE(chatTools(), tools);
        std::unique_ptr<KavCommandPaletteState> palette(tools->makeCommandPalette(UiLanguage::English));
        QVERIFY(palette);
        QVERIFY(palette->widget()->thread() == QThread::currentThread());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestChatViewsAlone test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_chat_views_alone.moc"
