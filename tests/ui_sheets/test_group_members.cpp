// The group members sheet and the group subtitle: who is listed and in which order, how the own
// row reads, and the header's second line.

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/kav_group_members.h"

#include <QTest>
#include <QWindow>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Turns short sender lists into chat messages, runs them through the member and subtitle
// functions, and compares the results with tables of expected values. The same message builder
// feeds the two sheet tests, which put a member sheet on an overlay in a real window and check its
// rows, position and height. The table tests need no window. Each sheet test builds its own window
// and overlay, so the tests can run in any order.
const QString kOwn = QStringLiteral("me@example.org");

// "jid" sends a message; "-jid" sends one that was retracted since.
QList<ChatMessage> messagesFrom(const QStringList &senders)
{
    QList<ChatMessage> messages;
    for (const QString &sender : senders) {
        ChatMessage m;
        m.chatJid = QStringLiteral("team@conference.example.org");
        m.isRetracted = sender.startsWith(QLatin1Char('-'));
        m.fromJid = m.isRetracted ? sender.mid(1) : sender;
        m.isOutgoing = m.fromJid.startsWith(kOwn);
        m.body = QStringLiteral("hello");
        messages.append(m);
    }
    return messages;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data fills the table
// for the slot of the same name, so the two must be renamed together.
class TestGroupMembers : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    // Refers into motion_, so it must stay declared after it: members are initialised in
    // declaration order.
    KavManualAnimationClock &animation_ = motion_.clock();

private slots:
    void initTestCase() { loadTestFont(); }

    void members_data()
    {
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<QString>("ownJid"); // null: none
        QTest::addColumn<QStringList>("members");
        QTest::newRow("nothing loaded: only the user") << QStringList{} << kOwn << QStringList{kOwn};
        QTest::newRow("no own JID, nothing loaded: nobody") << QStringList{} << QString() << QStringList{};
        // QString("") is empty but not null, so it reaches groupMemberJids as a present, empty
        // JID; dropping it is that function's job, not the test's.
        QTest::newRow("an empty own JID counts as none")
            << QStringList{"b@x.org"} << QString("") << QStringList{"b@x.org"};
        QTest::newRow("a sender seen only in a retracted message is left out")
            << QStringList{"-gone@x.org", "bob@x.org"} << kOwn << QStringList{"bob@x.org", kOwn};
        QTest::newRow("a retracted message does not hide other messages of its sender")
            << QStringList{"-bob@x.org", "bob@x.org/phone"} << kOwn << QStringList{"bob@x.org", kOwn};
        QTest::newRow("the user's resources are one entry")
            << QStringList{"me@example.org/laptop", "me@example.org/phone"} << kOwn << QStringList{kOwn};
        QTest::newRow("each sender once, by bare JID")
            << QStringList{"ann@x.org/a", "ann@x.org/b", "ann@x.org"} << QString() << QStringList{"ann@x.org"};
        QTest::newRow("messages without a sender add nobody") << QStringList{""} << QString() << QStringList{};
        // Plain character order: "A" (0x41) and "Z" (0x5A) both come before "a" (0x61).
        QTest::newRow("upper case sorts first") << QStringList{"ann@x.org", "Zed@x.org", "Ann@y.org"} << QString()
                                                << QStringList{"Ann@y.org", "Zed@x.org", "ann@x.org"};
        QTest::newRow("sorted by local part, not by domain")
            << QStringList{"carl@a.org", "bea@z.org"} << kOwn << QStringList{"bea@z.org", "carl@a.org", kOwn};
    }
    void members()
    {
        QFETCH(QStringList, senders);
        QFETCH(QString, ownJid);
        QFETCH(QStringList, members);
        // A table column holds a plain QString, so null stands for the absent optional.
        const std::optional<QString> own = ownJid.isNull() ? std::nullopt : std::optional<QString>(ownJid);
        QCOMPARE(groupMemberJids(messagesFrom(senders), own), members);
    }

    // Equal local parts on different domains are both listed, in either order.
    void equalLocalPartsBothListed()
    {
        const QStringList members =
            groupMemberJids(messagesFrom({QStringLiteral("sam@b.org"), QStringLiteral("sam@a.org")}), std::nullopt);
        // The size rules out extra entries, and the two lookups leave the order open.
        QCOMPARE(members.size(), 2);
        QVERIFY(members.contains(QStringLiteral("sam@a.org")));
        QVERIFY(members.contains(QStringLiteral("sam@b.org")));
    }

    void subtitle_data()
    {
        QTest::addColumn<QString>("subject"); // null: none
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("no subject") << QString() << "3 members";
        // Trimming leaves nothing, so the separator must go as well.
        QTest::newRow("a subject of blanks") << "  \t "
                                             << "3 members";
        QTest::newRow("a subject, trimmed") << "  Launch week "
                                            << "Launch week · 3 members";
        QTest::newRow("markup stays text") << "<i>q3</i>"
                                           << "<i>q3</i> · 3 members";
    }
    void subtitle()
    {
        QFETCH(QString, subject);
        QFETCH(QString, subtitle);
        const std::optional<QString> given = subject.isNull() ? std::nullopt : std::optional<QString>(subject);
        QCOMPARE(groupChatSubtitle(QStringLiteral("3 members"), given), subtitle);
    }

    // The sheet opens at the bottom of the window: "# " and the title, one row per member, the
    // user's own row marked; Escape closes it.
    void sheetListsTheMembers()
    {
        QWidget window;
        window.resize(900, 640);
        auto *overlay = new KavOverlay(&window);
        window.show();
        // windowHandle() is null until the widget has a native window, hence the check before
        // isExposed().
        QVERIFY(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

        KavGroupMembersInputs inputs;
        inputs.messages = messagesFrom(
            {QStringLiteral("zoe@x.org/a"), QStringLiteral("me@example.org/phone"), QStringLiteral("éva@x.org")});
        inputs.ownJid = kOwn;
        inputs.title = QStringLiteral("Team");
        // The sheet must already be open when this call returns, since the next lines inspect it
        // without waiting.
        QCoro::Task<> running = runKavGroupMembers(overlay, inputs);
        QCOMPARE(overlay->depth(), 1);
        QCOMPARE(overlay->top()->kind(), KavRouteKind::Sheet);
        auto *sheet = qobject_cast<KavGroupMembersSheet *>(overlay->top()->content());
        QVERIFY(sheet);
        QCOMPARE(sheet->heading(), QStringLiteral("# Team"));
        QStringList titles, initials;
        QList<bool> own;
        for (const KavGroupMembersSheet::Row &row : sheet->rows()) {
            titles << row.title;
            initials << row.initial;
            own << row.own;
        }
        QCOMPARE(titles, (QStringList{"me (you)", "zoe", QString::fromUtf8("éva")}));
        QCOMPARE(initials, (QStringList{"M", "Z", QString::fromUtf8("É")}));
        QCOMPARE(own, (QList<bool>{true, false, false}));
        QCOMPARE(sheet->geometry().bottom(), overlay->rect().bottom());

        QVERIFY(overlay->handleEscape());
        QCOMPARE(overlay->depth(), 0);
        // Lets the task finish before the window and overlay it was given go out of scope.
        await(running);
    }

    // A long list scrolls within 45 % of the window's height.
    void longListIsCapped()
    {
        QWidget window;
        window.resize(900, 640);
        auto *overlay = new KavOverlay(&window);
        window.show();
        QStringList senders;
        // Padding to two digits ("member07") keeps the 40 senders distinct and their text order
        // the same as their number order.
        for (int i = 0; i < 40; ++i)
            senders << QStringLiteral("member%1@x.org").arg(i, 2, 10, QLatin1Char('0'));
        auto *sheet = new KavGroupMembersSheet(groupMemberJids(messagesFrom(senders), kOwn), kOwn, "Big");
        openKavGroupMembers(overlay, sheet);
        // 40 senders plus the user, who is listed without having sent anything.
        QCOMPARE(sheet->rows().size(), 41);
        // The product is cut to whole pixels; an overlay 640 high gives 288.
        QCOMPARE(sheet->visibleListHeight(), int(overlay->height() * 0.45));
        QCOMPARE(sheet->height(), sheet->sizeHint().height());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(TestGroupMembers)
#include "test_group_members.moc"
