// The attachment bar in the composer: a staged image's thumbnail lands once its scale, done off
// the GUI thread, comes back, and a second showing is served from memory; a file that cannot be
// decoded keeps its file chip; each file can be removed alone; the caption field shows only where
// a caption travels, and a set that stops carrying one gives the typed text back to the composer.

#include "composer_fakes.h"

#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ComposerRig;

namespace {

// Declare this before the rig in a test: locals are destroyed in reverse order, so the folder then
// outlives the composer that reads from it.
struct Files {
    QTemporaryDir dir;

    // QImage::save picks the format from the suffix, so `name` needs an extension that Qt can
    // write; otherwise the run ends here.
    QString image(const QString &name, const QColor &color = Qt::darkCyan)
    {
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(color);
        const QString path = dir.filePath(name);
        if (!picture.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The content is independent of the name, which lets a test put plain text into a file called
    // .png.
    QString file(const QString &name, const QByteArray &bytes = "bytes")
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
};

// Only paths are given, no bytes, so the bar and the send both have to work from the files on
// disk.
QList<AttachPick> picks(const QStringList &paths)
{
    QList<AttachPick> out;
    for (const QString &path : paths)
        out.append({path});
    return out;
}

QStringList names(const KavAttachController &attach)
{
    QStringList out;
    for (const StagedAttachFile &file : attach.files())
        out.append(file.name());
    return out;
}

} // namespace

// The rig joins a controller, a composer and a recording model. Tests stage through `rig.attach`,
// look at the bar the composer shows for it, and read what went out from the model's events.
class TestAttachBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTestFont();
        KavFrameScheduler::instance().setManual(true);
    }

    void thumbnailLandsAfterItsScale()
    {
        Files files;
        const QString photo = files.image(QStringLiteral("photo.png"));
        ComposerRig rig;
        rig.attach.stage(picks({photo}));
        KavAttachBar *bar = rig.composer->attachBar();
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->thumbs().size(), 1);
        KavAttachThumb *thumb = bar->thumbs().first();
        QVERIFY(test::waitUntil([&] { return thumb->hasPicture(); }));
        // The counter is static and covers the whole program, so its value means something only
        // against a later reading. It is taken after the picture has landed, so that the first
        // scale is already included.
        const int scales = KavThumbnailCache::scalesStarted();

        // The bar shown again for the same file takes the scaled picture from memory at once.
        rig.attach.cancel();
        rig.attach.stage(picks({photo}));
        // There is no wait here on purpose: the picture must be present as soon as stage()
        // returns. The thumb is fetched again because `thumb` belonged to the cancelled set.
        QVERIFY(bar->thumbs().first()->hasPicture());
        QCOMPARE(KavThumbnailCache::scalesStarted(), scales);
    }

    void undecodableImageKeepsItsFileChip()
    {
        Files files;
        const QString broken = files.file(QStringLiteral("broken.png"), "not a picture at all");
        ComposerRig rig;
        rig.attach.stage(picks({broken}));
        KavAttachThumb *thumb = rig.composer->attachBar()->thumbs().first();
        // The cache is asked for the side in device pixels, rounded up: a logical side of 41 at a
        // ratio of 1.5 would be 61.5 and ask for 62. Another rounding would look up a different
        // entry.
        const int side = int(std::ceil(KavAttachBarMetrics::kThumb * thumb->devicePixelRatioF()));
        // The cache also keeps an entry for a failed decode, and that entry shows the attempt is
        // over. Without this wait the next check would pass merely because nothing had been tried
        // yet.
        QVERIFY(test::waitUntil([&] { return KavThumbnailCache::cached(broken, side).has_value(); }));
        QVERIFY(!thumb->hasPicture());
    }

    void eachFileCanBeRemovedAlone()
    {
        Files files;
        ComposerRig rig;
        rig.type(QStringLiteral("for the trip"));
        rig.attach.stage(picks({files.file(QStringLiteral("a.pdf")), files.file(QStringLiteral("b.pdf")),
                                files.file(QStringLiteral("c.pdf"))}));
        KavAttachBar *bar = rig.composer->attachBar();
        QCOMPARE(bar->thumbs().size(), 3);

        // Removing the middle file shows that the button acts on its own file, not on the first or
        // last.
        QTest::mouseClick(bar->thumbs()[1]->removeButton(), Qt::LeftButton);
        QCOMPARE(names(rig.attach), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("c.pdf")}));
        QCOMPARE(bar->thumbs().size(), 2);
        // Index 0 is clicked twice because c.pdf moves up once a.pdf is gone. The thumbs are
        // fetched anew for each click, as the removal changes the list.
        QTest::mouseClick(bar->thumbs()[0]->removeButton(), Qt::LeftButton);
        QTest::mouseClick(bar->thumbs()[0]->removeButton(), Qt::LeftButton);
        // The last file takes the bar with it, and the caption, as a cancel does.
        QVERIFY(!rig.attach.hasPending());
        QVERIFY(rig.attach.caption().isEmpty());
        QVERIFY(bar->isHidden());
        QVERIFY(!rig.composer->input()->isHidden());
    }

    // Four is the edge: it fills the bar without a chip, while six gives 6 - 4 = 2 for the chip.
    void overflowChipCountsTheRest_data()
    {
        QTest::addColumn<int>("staged");
        QTest::addColumn<int>("thumbs");
        QTest::addColumn<QString>("overflow");
        QTest::newRow("four fit") << 4 << 4 << "";
        QTest::newRow("six show four and +2") << 6 << 4 << "+2";
    }
    void overflowChipCountsTheRest()
    {
        QFETCH(int, staged);
        QFETCH(int, thumbs);
        QFETCH(QString, overflow);
        Files files;
        QStringList paths;
        for (int i = 0; i < staged; ++i)
            paths.append(files.file(QStringLiteral("f%1.txt").arg(i)));
        ComposerRig rig;
        rig.attach.stage(picks(paths));
        QCOMPARE(rig.composer->attachBar()->thumbs().size(), thumbs);
        QCOMPARE(rig.composer->attachBar()->overflowText(), overflow);
    }

    void captionShowsOnlyWhereItTravels_data()
    {
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<bool>("caption");
        QTest::newRow("one file") << QStringList{"notes.pdf"} << true;
        QTest::newRow("an album of images") << QStringList{"a.png", "b.jpg"} << true;
        QTest::newRow("a mixed set") << QStringList{"a.png", "notes.pdf"} << false;
        // Two files of a like kind are not enough; only images form an album that can carry a
        // caption.
        QTest::newRow("two documents") << QStringList{"a.pdf", "b.txt"} << false;
    }
    void captionShowsOnlyWhereItTravels()
    {
        QFETCH(QStringList, staged);
        QFETCH(bool, caption);
        Files files;
        QStringList paths;
        for (const QString &name : staged)
            paths.append(name.endsWith(QLatin1String("png")) || name.endsWith(QLatin1String("jpg")) ? files.image(name)
                                                                                                    : files.file(name));
        ComposerRig rig;
        rig.attach.stage(picks(paths));
        // isHidden() reads the field's own flag, so the result does not depend on whether the
        // window around it is on screen.
        QCOMPARE(!rig.composer->attachBar()->caption()->isHidden(), caption);
    }

    void mixedSetGivesTheCaptionBack()
    {
        Files files;
        ComposerRig rig;
        // The blanks around the text are there to be trimmed when staging turns it into the
        // caption.
        rig.type(QStringLiteral("  the plan "));
        rig.attach.stage(picks({files.image(QStringLiteral("map.png"))}));
        QCOMPARE(rig.attach.caption(), QStringLiteral("the plan"));
        // The text is moved, not copied: leaving it in the input as well would let it go out
        // twice.
        QCOMPARE(rig.text(), QString());
        QCOMPARE(rig.composer->attachBar()->caption()->toPlainText(), QStringLiteral("the plan"));

        // stage() adds to the set, so an image and a PDF are now staged together and the caption
        // has nowhere to travel.
        rig.attach.stage(picks({files.file(QStringLiteral("tickets.pdf"))}));
        QVERIFY(rig.attach.caption().isEmpty());
        QVERIFY(rig.composer->attachBar()->caption()->isHidden());
        rig.composer->submit();
        // The files are read away from the GUI thread, so the sends arrive some time after
        // submit() returns.
        QVERIFY(test::waitUntil([&] { return rig.model.eventsOf<SendMedia>().size() >= 2; }));
        const QList<SendMedia> sent = rig.model.eventsOf<SendMedia>();
        QCOMPARE(sent.size(), 2);
        QVERIFY(!sent[0].caption && !sent[1].caption);
        // What was typed waits in the composer, to go as a message of its own.
        QVERIFY(!rig.composer->input()->isHidden());
        QCOMPARE(rig.text(), QStringLiteral("the plan"));
    }

    void enterInTheCaptionSendsWithIt_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QString>("captionAfter");
        QTest::newRow("Enter sends") << int(Qt::NoModifier) << 1 << "";
        QTest::newRow("Shift+Enter breaks the line") << int(Qt::ShiftModifier) << 0 << "look\n";
    }
    void enterInTheCaptionSendsWithIt()
    {
        QFETCH(int, modifiers);
        QFETCH(int, sent);
        QFETCH(QString, captionAfter);
        Files files;
        ComposerRig rig;
        rig.attach.stage(picks({files.image(QStringLiteral("view.png"))}));
        KavComposerInput *caption = rig.composer->attachBar()->caption();
        // Staging has moved the focus to the caption field, so a person can go on typing without a
        // click.
        QVERIFY(caption->hasFocus());
        QTest::keyClicks(caption, QStringLiteral("look"));
        QCOMPARE(rig.attach.caption(), QStringLiteral("look"));
        QTest::keyClick(caption, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        // The set empties as soon as Enter is handled, before the media event arrives, so this
        // needs no wait. With Shift nothing is sent and the file must still be staged.
        QCOMPARE(rig.attach.hasPending(), sent == 0);
        // In the Shift row this holds at once, since zero events are enough; the exact count below
        // is what rules out a send.
        QVERIFY(test::waitUntil([&] { return rig.model.eventsOf<SendMedia>().size() >= sent; }));
        const QList<SendMedia> media = rig.model.eventsOf<SendMedia>();
        QCOMPARE(media.size(), sent);
        if (sent)
            QCOMPARE(media[0].caption, std::optional<QString>(QStringLiteral("look")));
        // After a send the caption is empty again, while Shift+Enter leaves "look" with the line
        // break added.
        QCOMPARE(rig.attach.caption(), captionAfter);
    }
};

QTEST_MAIN(TestAttachBar)
#include "test_attach_bar.moc"
