// The chat's views looked for ahead, as the program does once the pointer or the keyboard
// reaches the roster: the library opens on a thread of its own while this thread goes on, the
// chat tools' after it, and what they then give works on this thread as one opened here would,
// without a warning.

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

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + library);
}

bool chatViewsMapped()
{
    return mapped("libvarnel_ui_chat_views.so");
}

} // namespace

class TestViewLibrariesAhead : public QObject {
    Q_OBJECT

private slots:
    void theChatViewsOpenOnAThreadAndWorkHere()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!chatViewsMapped());
        QVERIFY(!mapped("libvarnel_ui_chat_tools.so"));
        // Nothing under way: nothing to wait for.
        QVERIFY(chatViewsReady());
        prefetchChatViews();
        prefetchChatViews();
        QTRY_VERIFY(chatViewsMapped());
        // The shell asks this between its turns until the opening is over.
        QTRY_VERIFY(chatViewsReady());
        const ChatViews *views = chatViews();
        QVERIFY(views);
        QVERIFY(chatViewsReady());
        // Readying ahead takes a chat pane only.
        QWidget notAPane;
        QVERIFY(!views->warmChatPane(&notAPane, 0));
        QCOMPARE(chatViews(), views);
        prefetchChatViews();
        QCOMPARE(chatViews(), views);
        // The tools follow on the same thread.
        QTRY_VERIFY(mapped("libvarnel_ui_chat_tools.so"));
        const ChatTools *tools = chatTools();
        QVERIFY(tools);
        QCOMPARE(chatTools(), tools);
        std::unique_ptr<KavCommandPaletteState> palette(tools->makeCommandPalette(UiLanguage::English));
        QVERIFY(palette);
        QVERIFY(palette->widget()->thread() == QThread::currentThread());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestViewLibrariesAhead test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_view_libraries_ahead.moc"
