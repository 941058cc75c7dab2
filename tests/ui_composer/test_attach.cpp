// Staged attachments: the MIME table, which file carries the caption, a send that meets files
// it cannot read or must not read, a pasted image and a drop of files and a folder.

#include "composer_fakes.h"

#include "support/decode_threads.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/media/picture_source.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_chat_drop_zone.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/composer/paste_image.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

#include <sys/stat.h>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ChatModelFake;

namespace {

// The file object closes when this returns, so the bytes are flushed by the time the caller has
// the path. A failed open or a short write ends the whole run through qFatal, because a test that
// went on without its fixture would fail for a misleading reason. The path is good only while
// `dir` lives: QTemporaryDir deletes its contents when it is destroyed.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// The cases drive KavAttachController directly or through the widgets around it, and read the
// outcome from the SendMedia events the model records. Qt Test pairs a slot with the `_data` slot
// of the same name and runs it once per row, so controller, model and temporary folder are built
// anew in each body and carry nothing from row to row.
class TestAttach : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first case. The scheduler is a shared instance, so manual
    // mode holds for all the cases in this program.
    void initTestCase()
    {
        test::loadTestFont();
        KavFrameScheduler::instance().setManual(true);
    }

    void mimeForFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("upper-case extension") << "photo.PNG"
                                              << "image/png";
        // This row and the next pin a deliberate relabelling: aac goes out under the mp4 audio
        // type, and mov under video/mp4 rather than its registered video/quicktime.
        QTest::newRow("aac as mp4 audio") << "memo.aac"
                                          << "audio/mp4";
        QTest::newRow("mov as mp4 video") << "clip.mov"
                                          << "video/mp4";
        // The lookup key here is "gz", not "tar.gz". It has no entry of its own, so the result is
        // the same generic type the unknown "xyz" gets below.
        QTest::newRow("only the last extension counts") << "archive.tar.gz"
                                                        << "application/octet-stream";
        // Without a dot the whole name serves as the extension, so "txt" finds text/plain instead
        // of falling through to the generic type.
        QTest::newRow("a name without a dot is looked up whole") << "txt"
                                                                 << "text/plain";
        QTest::newRow("unknown") << "notes.xyz"
                                 << "application/octet-stream";
    }
    void mimeForFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(ui::mimeForFilename(name), mime);
    }

    void captionRules_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("caption");
        // One flag per name, in staged order: {false, true} means the first file goes bare and the
        // second carries the caption.
        QTest::addColumn<QList<bool>>("captioned");
        QTest::newRow("a single file carries it") << QStringList{"a.pdf"} << "look" << QList<bool>{true};
        QTest::newRow("an image album on its last image")
            << QStringList{"a.png", "b.jpg"} << "look" << QList<bool>{false, true};
        // A single file that is not an image is enough to break the album rule, even though the
        // other one is.
        QTest::newRow("a mixed set carries none")
            << QStringList{"a.png", "b.pdf"} << "look" << QList<bool>{false, false};
        // Three spaces trim to nothing, and the sent caption must then be absent altogether, not
        // present and empty.
        QTest::newRow("blanks count as none") << QStringList{"a.pdf"} << "   " << QList<bool>{false};
    }
    void captionRules()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, caption);
        QFETCH(QList<bool>, captioned);
        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        QList<AttachPick> picks;
        // The picks bring their own bytes, so nothing is read from disk and the /picked/ paths
        // need not exist.
        for (const QString &name : names)
            picks.append(AttachPick{QStringLiteral("/picked/") + name, QByteArray("bytes")});
        attach.stage(picks);
        attach.setCaption(caption);
        const AttachSendReport report = test::await(attach.send());
        QCOMPARE(report.sent, names.size());
        const QList<SendMedia> sent = model.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), names.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(sent[i].fileName, names[i]);
            // Presence is checked first, since the text may only be read from the optional when it
            // holds one.
            QCOMPARE(sent[i].caption.has_value(), captioned[i]);
            if (captioned[i])
                QCOMPARE(*sent[i].caption, caption.trimmed());
        }
        // A finished send clears the caption along with the files; otherwise the text would turn
        // up on the next set staged.
        QVERIFY(!attach.hasPending());
        QVERIFY(attach.caption().isEmpty());
    }

    // A file that cannot be read, or is over the upload limit, no longer ends the send: the
    // rest go and the ones left behind are named.
    void sendSkipsFilesItCannotSend_data()
    {
        // The body uses this word to decide how b.txt is spoiled; the files on either side of it
        // stay sendable.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("notice");
        QTest::newRow("unreadable") << "unreadable"
                                    << "Not sent: b.txt (cannot be read)";
        QTest::newRow("over the upload limit") << "large"
                                               << "Not sent: b.txt (larger than the upload limit)";
        // A device that never ends (its size says 0) is read up to the limit, not until memory runs out.
        QTest::newRow("endless") << "endless"
                                 << "Not sent: b.txt (larger than the upload limit)";
    }
    void sendSkipsFilesItCannotSend()
    {
        QFETCH(QString, fault);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        // Sixteen bytes lets "first" and "third" (5 each) and "second" (6) through, while the 64
        // bytes of the large row are over. In the unreadable row the size is therefore not what
        // stops b.txt.
        attach.setUploadLimit(16);
        const QString a = writeFile(dir, QStringLiteral("a.txt"), "first");
        const QString b = writeFile(dir, QStringLiteral("b.txt"),
                                    fault == QLatin1String("large") ? QByteArray(64, 'x') : QByteArray("second"));
        const QString c = writeFile(dir, QStringLiteral("c.txt"), "third");
        attach.stage({AttachPick{a}, AttachPick{b}, AttachPick{c}});
        // The file is removed after staging, so the controller has already accepted it and meets
        // the failure only when the send reads it.
        if (fault == QLatin1String("unreadable"))
            QVERIFY(QFile::remove(b));
        // The link needs the name to be free, because QFile::link does not replace an existing
        // file.
        if (fault == QLatin1String("endless"))
            QVERIFY(QFile::remove(b) && QFile::link(QStringLiteral("/dev/zero"), b));
        const AttachSendReport report = test::await(attach.send());
        QCOMPARE(report.sent, 2);
        const QList<SendMedia> sent = model.eventsOf<SendMedia>();
        // The bad file is the middle one: "third" arriving right after "first" shows that the send
        // went past the failure and kept the order of the rest.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].bytes, QByteArray("first"));
        QCOMPARE(sent[1].bytes, QByteArray("third"));
        // Exactly one notice is expected for the whole send, and it names the file without its
        // folder.
        QCOMPARE(model.notices, QStringList{notice});
    }

    // With no chat to send to, send() must return 0 and leave the staged set alone, so that the
    // files can still go once a chat is open.
    void sendWithoutOpenChatKeepsFiles()
    {
        ChatModelFake model;
        // The hooks are written out here so that the first can answer false. The second still
        // records, so an event sent in spite of that answer would show up in the model.
        KavAttachController attach({[] { return false; }, [&](ChatEvent e) { model.events.append(e); }, {}});
        attach.stage({AttachPick{QStringLiteral("/x/a.pdf"), QByteArray("x")}});
        QCOMPARE(test::await(attach.send()).sent, 0);
        QVERIFY(attach.hasPending());
        QVERIFY(model.events.isEmpty());
    }

    // Files are read on a worker thread, never on the GUI thread, and go out in the staged order
    // with picked bytes between them.
    void sendReadsFilesOffTheGuiThread()
    {
        QTemporaryDir dir;
        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        // The probe runs on the reading thread while the list belongs to the test, so both sides
        // take this lock before touching it.
        QMutex lock;
        QList<QThread *> readers;
        KavAttachController::setReadProbe([&](QThread *thread) {
            const QMutexLocker locked(&lock);
            readers << thread;
        });
        // The probe is static and refers to `lock` and `readers` on this stack. The guard is
        // declared after them, so it clears the probe before they are destroyed, also when a
        // failed check returns early.
        const auto unprobe = qScopeGuard([] { KavAttachController::setReadProbe({}); });
        attach.stage({AttachPick{writeFile(dir, QStringLiteral("a.txt"), "first")},
                      AttachPick{QStringLiteral("/picked/b.txt"), QByteArray("second")},
                      AttachPick{writeFile(dir, QStringLiteral("c.txt"), "third")}});
        QCOMPARE(test::await(attach.send()).sent, 3);
        const QMutexLocker locked(&lock);
        // Three files but two reads: the middle pick already has its bytes and needs no worker.
        QCOMPARE(readers.size(), 2);
        for (QThread *reader : readers)
            QVERIFY(reader != QCoreApplication::instance()->thread());
        const QList<SendMedia> sent = model.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[0].bytes, QByteArray("first"));
        QCOMPARE(sent[1].bytes, QByteArray("second"));
        QCOMPARE(sent[2].bytes, QByteArray("third"));
    }

    // A read that cannot finish yet (a pipe nobody writes to) leaves the GUI thread running: the
    // staged set is already empty, nothing has gone, and a second send waits behind the first
    // so the two go out in the order they were sent. The controller going away meanwhile is safe
    // and sends nothing.
    void sendWaitsForItsReadWithoutBlocking_data()
    {
        QTest::addColumn<bool>("destroyMidRead");
        QTest::newRow("both sends go out in order") << false;
        QTest::newRow("the controller is destroyed while reading") << true;
    }
    // A named pipe stands in for a slow disk: opening its read end blocks until someone opens the
    // write end, so the worker is held for exactly as long as the test wants.
    void sendWaitsForItsReadWithoutBlocking()
    {
        QFETCH(bool, destroyMidRead);
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("slow.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        ChatModelFake model;
        auto attach = std::make_unique<KavAttachController>(model.attachHooks());
        attach->stage({AttachPick{pipe}});
        // The call runs up to its first wait before it returns, which is why the staged set can be
        // checked on the next line without running the event loop. The task is kept so that its
        // report can be awaited later.
        QCoro::Task<AttachSendReport> first = attach->send();
        QVERIFY(!attach->hasPending());
        // This is a plain file whose read could finish at once. If the second send did not queue
        // behind the first, "next" would go out while the pipe is still blocked.
        attach->stage({AttachPick{writeFile(dir, QStringLiteral("next.txt"), "next")}});
        QCoro::Task<AttachSendReport> second = attach->send();
        QVERIFY(!attach->hasPending());
        QVERIFY(test::settle());
        QVERIFY(model.events.isEmpty());
        // The worker is still stuck in the pipe and both tasks are still held here, so they have
        // to come to an end without the controller that started them.
        if (destroyMidRead)
            attach.reset();

        // Both rows need this writer. With the controller gone the worker is still waiting for the
        // other end of the pipe, and would go on waiting if nobody opened it.
        QFile writer(pipe);
        QVERIFY(writer.open(QIODevice::WriteOnly)); // meets the worker's open of the read end
        QCOMPARE(writer.write("slow"), qint64(4));
        // Closing the write end is what gives the reader its end of file; until then it would wait
        // for more after "slow".
        writer.close();
        const AttachSendReport firstReport = test::await(first);
        const AttachSendReport secondReport = test::await(second);
        if (destroyMidRead) {
            // The tasks still deliver reports after the controller is destroyed, and neither may
            // count a file as sent.
            QCOMPARE(firstReport.sent + secondReport.sent, 0);
            QVERIFY(model.events.isEmpty());
            return;
        }
        QCOMPARE(firstReport.sent, 1);
        QCOMPARE(secondReport.sent, 1);
        const QList<SendMedia> sent = model.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].bytes, QByteArray("slow"));
        QCOMPARE(sent[1].bytes, QByteArray("next"));
    }

    // Ctrl+V with an image on the clipboard stages it as a PNG in a private directory, opens the
    // overlay, and leaves the text alone.
    void pasteStagesImagePrivately()
    {
        // This case is about the staged file, so the overlay is only counted; pasteOverlay()
        // covers the sheet itself.
        ChatModelFake model;
        int overlays = 0;
        KavAttachController attach(model.attachHooks());
        KavComposerHooks hooks = model.hooks();
        hooks.presentPasteOverlay = [&] { ++overlays; };
        test::ManualClock clock;
        // The window is declared after the controller and the clock, so it is destroyed before
        // them and takes the composer, its child, along while both still exist.
        QWidget window;
        auto *composer = new KavComposer(attach, hooks, nullptr, clock, &window);
        KavComposerInputs inputs;
        inputs.chatJid = QStringLiteral("mira@example.org");
        composer->setInputs(inputs);
        window.show();
        composer->input()->setFocus();
        // The sides differ, so a picture that came back with width and height swapped would fail
        // the size comparison below.
        QImage image(4, 3, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(image);
        QTest::keyClick(composer->input(), Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(overlays, 1);
        QCOMPARE(attach.files().size(), 1);
        // A copy is taken because the second paste changes the list it comes from.
        const StagedAttachFile staged = attach.files()[0];
        QCOMPARE(staged.mime, QStringLiteral("image/png"));
        QCOMPARE(staged.name(), QStringLiteral("pasted.png"));
        // Loading the picture from its path shows that the file is complete on disk as soon as the
        // paste has been handled, before any send.
        QVERIFY(QImage(staged.file.path).size() == image.size());
        const QString root = pasteDirectory();
        QVERIFY(staged.file.path.startsWith(root + QLatin1Char('/')));
        // The mask keeps group read and the three rights of others. The comparison with an empty
        // set fails if even one of those four bits is on.
        QCOMPARE(QFileInfo(root).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions{});
        QCOMPARE(composer->text(), QString());
        // A second paste never overwrites the first picture.
        QTest::keyClick(composer->input(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(attach.files().size(), 2);
        QVERIFY(attach.files()[0].file.path != attach.files()[1].file.path);
        QVERIFY(QFileInfo::exists(attach.files()[0].file.path));
    }

    // The sheet's preview of the pasted picture is read and decoded on the picture workers, never
    // while the sheet paints on the GUI thread; it shows once they give it.
    void thePasteSheetsPreviewIsDecodedOffTheGuiThread()
    {
        // The recorder is set up before the sheet exists, so the decode that the sheet starts
        // falls within its lifetime.
        const test::DecodeThreads threads;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pasted.png"));
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(path, "PNG"));

        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        // No bytes come with this pick, so the picture has to be read from the file.
        attach.stage({AttachPick{path}});
        QWidget window;
        window.resize(800, 700);
        auto *sheet = new KavPasteOverlay(attach, &window);
        window.show();
        sheet->show();
        // The preview starts out null and is filled from the event loop, so the test waits for it
        // instead of checking right after show().
        QVERIFY(test::waitUntil([&] { return !sheet->preview().isNull(); }));
        // PNG is lossless and the picture has a single colour, so the pixel matches exactly even
        // if the preview was scaled.
        QCOMPARE(sheet->preview().pixelColor(5, 5), QColor(Qt::blue));
        QVERIFY(threads.allOffTheGuiThread());
    }

    // The sheet over a paste: sending sends everything with the caption; every other way out
    // drops everything, files staged before the paste included.
    void pasteOverlay_data()
    {
        QTest::addColumn<QString>("action");
        // The only possible outcomes are 0 and 2, because the set holds report.pdf and the pasted
        // picture and the sheet treats them as one.
        QTest::addColumn<int>("sent");
        QTest::newRow("close button drops all") << "close" << 0;
        QTest::newRow("click beside the sheet drops all") << "barrier" << 0;
        QTest::newRow("Escape drops all") << "escape" << 0;
        QTest::newRow("Enter sends all with the caption") << "enter" << 2;
        QTest::newRow("the send orb sends all") << "orb" << 2;
        QTest::newRow("the focused send orb sends all on Space") << "orb key" << 2;
    }
    void pasteOverlay()
    {
        QFETCH(QString, action);
        QFETCH(int, sent);
        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        test::ManualClock clock;
        QWidget window;
        window.resize(800, 700);
        auto *composer = new KavComposer(attach, model.hooks(), nullptr, clock, &window);
        KavComposerInputs inputs;
        inputs.chatJid = QStringLiteral("mira@example.org");
        composer->setInputs(inputs);
        window.show();
        // This file is staged ahead of the paste. It makes the set mixed, and it proves that
        // closing the sheet also drops what was there before.
        attach.stage({AttachPick{QStringLiteral("/picked/report.pdf"), QByteArray("pdf")}});
        QImage image(4, 3, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QGuiApplication::clipboard()->setImage(image);
        composer->input()->setFocus();
        composer->input()->paste(); // the context menu's Paste takes the same road

        // The hooks are passed on as the model gives them, and the sheet the paste opens has to be
        // found among the window's children.
        auto *overlay = window.findChild<KavPasteOverlay *>();
        QVERIFY(overlay);
        QVERIFY(overlay->isVisible());
        // Two files are staged and the sheet shows one of them, so the badge counts the remaining
        // one.
        QCOMPARE(overlay->badge(), QStringLiteral("+1"));
        // The orb has no words of its own: the overlay names it.
        QAccessibleInterface *send = QAccessible::queryAccessibleInterface(overlay->sendButton());
        QVERIFY(send);
        QCOMPARE(send->role(), QAccessible::Button);
        QCOMPARE(send->text(QAccessible::Name), composer_text::kSend.in(uiLanguageFor(QLocale())));
        // The sheet is deleted once it is dismissed. This pointer turns null at that moment, while
        // `overlay` would dangle, so `overlay` is not used after the action.
        QPointer<KavPasteOverlay> alive(overlay);
        if (action == QLatin1String("close")) {
            QTest::mouseClick(overlay->closeButton(), Qt::LeftButton);
        } else if (action == QLatin1String("barrier")) {
            // The click goes to the overlay widget itself, at a corner of the 800 by 700 window
            // that the sheet does not cover.
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        } else if (action == QLatin1String("escape")) {
            // The key is sent to the caption field, so this also shows that the field does not
            // swallow Escape.
            QTest::keyClick(overlay->caption(), Qt::Key_Escape);
        } else if (action == QLatin1String("orb")) {
            QTest::mouseClick(overlay->sendButton(), Qt::LeftButton);
        } else if (action == QLatin1String("orb key")) {
            // The orb gets focus the way Tab would give it, so that Space reaches it as it does
            // for someone working without a mouse.
            overlay->sendButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(overlay->sendButton(), Qt::Key_Space);
        } else {
            // This branch serves the "enter" row and is the one that types a caption, so here the
            // final check has real text that must stay off the mixed set.
            QTest::keyClicks(overlay->caption(), QStringLiteral("both"));
            QTest::keyClick(overlay->caption(), Qt::Key_Return);
        }
        // The deletion happens from the event loop, so it is waited for and not checked at once.
        QVERIFY(test::waitUntil([&] { return alive.isNull(); }));
        QVERIFY(!attach.hasPending());
        // The sends arrive later, after the picture has been read. For the rows with 0 this
        // condition holds immediately, and the exact count below is what catches an unwanted send.
        QVERIFY(test::waitUntil([&] { return model.eventsOf<SendMedia>().size() >= sent; }));
        const QList<SendMedia> media = model.eventsOf<SendMedia>();
        QCOMPARE(media.size(), sent);
        if (sent) // a mixed set: the caption rides on none of them
            QVERIFY(!media[0].caption && !media[1].caption);
    }

    // Four folders, one removal: the old-style name goes, while the folder passed as the one to
    // keep, the one of a running process and the one without the prefix stay.
    void stalePasteDirectoriesGo()
    {
        QTemporaryDir temp;
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("varnel_paste_1700000000000000")));
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("varnel_paste_keep")));
        // The process id in the name marks the owner. The test uses its own id because that
        // process is certain to be running during the check.
        const QString running = QStringLiteral("varnel_paste_%1_aBc123").arg(QCoreApplication::applicationPid());
        QVERIFY(QDir(temp.path()).mkpath(running));
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("unrelated")));
        QCOMPARE(removeStalePasteDirectories(temp.path(), temp.filePath(QStringLiteral("varnel_paste_keep"))), 1);
        QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("varnel_paste_1700000000000000"))));
        QVERIFY(QFileInfo::exists(temp.filePath(QStringLiteral("varnel_paste_keep"))));
        QVERIFY(QFileInfo::exists(temp.filePath(running))); // another window of the application
        QVERIFY(QFileInfo::exists(temp.filePath(QStringLiteral("unrelated"))));
    }

    void dropStagesFilesNotFolders_data()
    {
        QTest::addColumn<bool>("ownDrag");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("staged");
        QTest::newRow("two files and a folder from outside") << false << true << 2;
        QTest::newRow("the application's own drag") << true << true << 0;
        QTest::newRow("no open chat") << false << false << 0;
    }
    void dropStagesFilesNotFolders()
    {
        QFETCH(bool, ownDrag);
        QFETCH(bool, enabled);
        QFETCH(int, staged);
        QTemporaryDir dir;
        ChatModelFake model;
        KavAttachController attach(model.attachHooks());
        // Dropped files take the real route from the zone's callback into stage(), so the staged
        // list shows what is left after folders have been filtered out.
        KavChatDropZone zone([&](const QList<AttachPick> &files) { attach.stage(files); });
        zone.setDropEnabled(enabled);
        zone.resize(300, 200);
        zone.show();
        const QString a = writeFile(dir, QStringLiteral("a.png"), "a");
        const QString b = writeFile(dir, QStringLiteral("b.pdf"), "b");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QMimeData mime;
        // The folder sits between the two files, so skipping it must neither end the walk nor
        // change the order of a and b.
        mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder"))),
                      QUrl::fromLocalFile(b)});
        // The flag is static and thus shared by all zones. It has to be set before the enter
        // event, which already decides whether the overlay shows.
        KavChatDropZone::setOwnDragActive(ownDrag);
        // The events hold only a pointer to the MIME data, so `mime` has to outlive both of them;
        // the enter event is sent twice.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        // The first row gives true && !false, so the overlay shows; the own drag gives true &&
        // !true and the closed chat gives false, so it stays hidden for both.
        QCOMPARE(zone.isOverlayShown(), enabled && !ownDrag);
        // Leaving and coming back shows the overlay again.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&zone, &leave);
        QVERIFY(!zone.isOverlayShown());
        QCoreApplication::sendEvent(&zone, &enter);
        QCOMPARE(zone.isOverlayShown(), enabled && !ownDrag);
        QCoreApplication::sendEvent(&zone, &drop);
        // The flag outlives this zone, so it is put back for the rows and cases that follow.
        KavChatDropZone::setOwnDragActive(false);
        QVERIFY(!zone.isOverlayShown());
        QCOMPARE(attach.files().size(), staged);
        // The list is empty in the refused rows, so the paths may be indexed only when something
        // was staged.
        if (staged) {
            QCOMPARE(attach.files()[0].file.path, a);
            QCOMPARE(attach.files()[1].file.path, b);
        }
    }

    // The pickers open where a person keeps files, not in the program's working directory: the
    // home folder for a file, the pictures folder for images, and after a pick where it was made.
    void pickersOpenWhereFilesAreKept()
    {
        // The three picks depend on their order: a cancelled file pick opens in the home folder,
        // an image pick then opens in Pictures and chooses elsewhere/a.png, and the last file pick
        // must open in elsewhere.
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Pictures")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("elsewhere")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("config")));
        const QString picked = writeFile(home, QStringLiteral("elsewhere/a.png"), "a");
        const QByteArray oldHome = qgetenv("HOME");
        // qgetenv gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. The guard below uses that difference to decide between
        // unsetting and restoring.
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // An empty configuration folder keeps the tester's own user-dirs settings out, so the
        // pictures folder resolves to Pictures under the temporary home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        // The working directory is made different from the home folder, so a dialog that merely
        // opened in the current directory would fail the comparison.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        QWidget window;
        window.show();

        QString openedIn;
        // The answer is arranged before the picker is called, because the picker does not return
        // until its dialog has closed; the timer fires inside the dialog's event loop.
        answerNextFileDialog(&openedIn, QString());
        QVERIFY(pickAttachFiles(&window, false).isEmpty());
        QCOMPARE(openedIn, QDir(home.path()).absolutePath());

        answerNextFileDialog(&openedIn, picked);
        const QList<AttachPick> images = pickAttachFiles(&window, true);
        QCOMPARE(openedIn, QDir(home.filePath(QStringLiteral("Pictures"))).absolutePath());
        QCOMPARE(images.size(), 1);
        QCOMPARE(QFileInfo(images.first().path).absoluteFilePath(), QFileInfo(picked).absoluteFilePath());

        // The earlier pick was made for images and this one is for files: both kinds share the
        // remembered folder.
        answerNextFileDialog(&openedIn, QString());
        QVERIFY(pickAttachFiles(&window, false).isEmpty());
        QCOMPARE(openedIn, QDir(home.filePath(QStringLiteral("elsewhere"))).absolutePath());
    }

private:
    // Answers the next file dialog once it is up: notes the folder it opened in, then picks
    // `file`, or cancels when there is none. The dialog reads its folder on a thread of its own,
    // so a pick made before it has may not take: the answer is given again until it closes.
    static void answerNextFileDialog(QString *openedIn, const QString &file)
    {
        // The timer is on the heap without a parent because this function returns before the
        // dialog exists. It deletes itself once its dialog has closed.
        auto *poll = new QTimer;
        // The dialog this poll answers; once it has one, it never takes up a later dialog.
        auto target = std::make_shared<std::optional<QPointer<QFileDialog>>>();
        // The two layers tell two states apart: an empty optional means no dialog has been taken
        // up yet, and a null QPointer inside it means that dialog has been deleted. `openedIn` is
        // written from here later, so it must outlive the dialog.
        connect(poll, &QTimer::timeout, poll, [poll, target, openedIn, file] {
            if (!*target) {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible())
                    return;
                *target = dialog;
                *openedIn = dialog->directory().absolutePath();
            }
            QFileDialog *dialog = **target;
            // Deletion is deferred because this code runs inside the timer's own timeout signal.
            if (!dialog || !dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                return;
            }
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            // The whole path typed into the name field, as a person types it.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            name->setText(file);
            // QFileDialog declares accept() protected while QDialog has it public. The cast makes
            // the call compile, and being virtual it still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept(); // its Open button's own accept
        });
        poll->start(10);
    }
};

QTEST_MAIN(TestAttach)
#include "test_attach.moc"
