// The program's view libraries when they cannot be found. This test runs from a folder apart
// from the build's lib (its own libraries are found through its run path, as an installed
// program's are): opening the options, chat, chat tools', sign-in or recovery views gives none with a warning
// line that names the library and why, never a crash, and the next call tries again (also when it
// was looked for ahead, on a thread). Linked as
// the program is, none of the libraries those views bring is mapped before they open.

#include "sorvo/log/log.h"
#include "varnel/ui/app/app_views.h"
#include "varnel/ui/app/chat_tools.h"
#include "varnel/ui/app/chat_views.h"
#include "varnel/ui/app/recovery_views.h"
#include "varnel/ui/app/signin_views.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <functional>

using namespace varnel::ui;

class TestViewLibraries : public QObject {
    Q_OBJECT

private slots:
    void theirLibrariesStayUnmappedUntilTheyOpen_data()
    {
        QTest::addColumn<QString>("library");
        for (const char *name : {"libvarnel_ui_app_views.so", "libvarnel_ui_settings.so", "libvarnel_ui_admin.so",
                                 "libvarnel_ui_chat_views.so", "libvarnel_ui_chat.so", "libvarnel_ui_row.so",
                                 "libvarnel_ui_composer.so", "libvarnel_ui_message.so", "libvarnel_ui_smileys.so",
                                 "libvarnel_ui_chat_tools.so", "libvarnel_ui_command.so", "libvarnel_ui_newchat.so",
                                 "libvarnel_ui_signin_views.so", "libvarnel_ui_signin.so", "libvarnel_ui_linking.so",
                                 "libvarnel_ui_recovery_views.so", "libvarnel_ui_recovery.so", "libvarnel_ui_media.so"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void theirLibrariesStayUnmappedUntilTheyOpen()
    {
        QFETCH(QString, library);
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("/libvarnel_ui_app.so"));
        QVERIFY2(!mapped.contains(QByteArray('/' + library.toLatin1())), qPrintable(library));
    }

    void aMissingLibraryGivesNoneAndSaysWhy_data()
    {
        QTest::addColumn<std::function<bool()>>("opens");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("file");
        QTest::newRow("options and demo views")
            << std::function<bool()>([] { return appViews() != nullptr; }) << "options and demo views"
            << "libvarnel_ui_app_views.so";
        QTest::newRow("chat views") << std::function<bool()>([] { return chatViews() != nullptr; }) << "chat views"
                                    << "libvarnel_ui_chat_views.so";
        // Looked for on a thread first: the failure is still said where the caller's log is.
        QTest::newRow("chat views, looked for ahead") << std::function<bool()>([] {
            prefetchChatViews();
            return chatViews() != nullptr;
        }) << "chat views"
                                                      << "libvarnel_ui_chat_views.so";
        QTest::newRow("chat tools") << std::function<bool()>([] { return chatTools() != nullptr; }) << "chat tools"
                                    << "libvarnel_ui_chat_tools.so";
        // Looked for on the thread that looks for the chat's views, after them.
        QTest::newRow("chat tools, looked for ahead") << std::function<bool()>([] {
            prefetchChatViews();
            return chatTools() != nullptr;
        }) << "chat tools"
                                                      << "libvarnel_ui_chat_tools.so";
        QTest::newRow("sign-in views") << std::function<bool()>([] { return signInViews() != nullptr; })
                                       << "sign-in views"
                                       << "libvarnel_ui_signin_views.so";
        QTest::newRow("recovery views") << std::function<bool()>([] { return recoveryViews() != nullptr; })
                                        << "recovery views"
                                        << "libvarnel_ui_recovery_views.so";
    }
    void aMissingLibraryGivesNoneAndSaysWhy()
    {
        QFETCH(std::function<bool()>, opens);
        QFETCH(QString, what);
        QFETCH(QString, file);
        const std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
        const sorvo::Log::Scope scope(log);
        QVERIFY(!opens());
        QVERIFY(!opens());
        const QList<sorvo::LogEvent> events = log->events();
        QCOMPARE(events.size(), 2);
        for (const sorvo::LogEvent &event : events) {
            QCOMPARE(event.level, sorvo::Level::warning);
            QVERIFY2(event.message.startsWith(QStringLiteral("[shell] %1 not available: ").arg(what)),
                     qPrintable(event.message));
            QVERIFY2(event.message.contains(file), qPrintable(event.message));
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestViewLibraries test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_view_libraries.moc"
