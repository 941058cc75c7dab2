// The chat's views looked for ahead, as the program does once the pointer or the keyboard
// reaches the roster: the library opens on a thread of its own while this thread goes on, and
// what it then gives works on this thread as one opened here would, without a warning.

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

bool chatViewsMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libvarnel_ui_chat_views.so");
}

} // namespace

class TestViewLibrariesAhead : public QObject {
    Q_OBJECT

private slots:
    void theChatViewsOpenOnAThreadAndWorkHere()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!chatViewsMapped());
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
        std::unique_ptr<KavCommandPaletteState> palette(views->makeCommandPalette(UiLanguage::English));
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
