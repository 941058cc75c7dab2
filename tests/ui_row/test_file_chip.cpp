// The file chip: the size text at each unit boundary, the name, type and details line the chip
// derives from what the message carries, and who may open it: a received attachment whose address
// is not http(s) stays an inert card, however it is clicked, whose presses reach the row under it;
// a screen reader hears the chip by the file's name, as a button only when it opens.

#include "support/ui_test_font.h"
#include "varnel/ui/row/kav_file_attachment.h"

#include <QAccessible>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;

using OptText = std::optional<QString>;
using OptSize = std::optional<qint64>;
// Makes the optional usable as a table column, so a row can say "the message carries no name"
// apart from "the name is empty".
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(OptSize)

namespace {

// The row a chip stands on: it counts the presses that reach it.
class RowUnder final : public QWidget {
public:
    // Starts at zero for each data row, since the test builds a new RowUnder every time; read
    // directly by peerAddressesStayInert().
    int presses = 0;

protected:
    // Qt hands a mouse press that a child widget ignores on to its parent, so the count rises
    // exactly when the chip let the press through. The event isn't passed to the base class, which
    // would ignore it in turn.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

class TestFileChip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void sizeText_data();
    void sizeText();
    void chipText_data();
    void chipText();
    void peerAddressesStayInert_data();
    void peerAddressesStayInert();
    void fetchState_data();
    void fetchState();
};

// Units step by 1024: whole bytes below 1024, then one decimal in KB, then one decimal in MB. Each
// boundary is tried from both sides.
void TestFileChip::sizeText_data()
{
    QTest::addColumn<OptSize>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("absent counts as nothing") << OptSize() << "0 B";
    QTest::newRow("zero") << OptSize(0) << "0 B";
    QTest::newRow("last byte count") << OptSize(1023) << "1023 B";
    QTest::newRow("first kilobyte") << OptSize(1024) << "1.0 KB";
    QTest::newRow("half a kilobyte more") << OptSize(1536) << "1.5 KB";
    // The unit is picked from the byte count before rounding: 1048575 is below 1048576, so it
    // stays in KB, and 1048575 / 1024 = 1023.999 then prints as 1024.0.
    QTest::newRow("one byte short of a megabyte rounds up in KB") << OptSize(1048575) << "1024.0 KB";
    QTest::newRow("first megabyte") << OptSize(1048576) << "1.0 MB";
    QTest::newRow("five megabytes") << OptSize(5242880) << "5.0 MB";
    // 5 GiB / 1048576 = 5120. The LL suffix makes the product 64 bits wide; as plain int it would
    // overflow.
    QTest::newRow("no unit above MB") << OptSize(5LL * 1024 * 1024 * 1024) << "5120.0 MB";
}

void TestFileChip::sizeText()
{
    QFETCH(OptSize, bytes);
    QFETCH(QString, text);
    QCOMPARE(humanFileSize(bytes), text);
}

void TestFileChip::chipText_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<OptText>("mime");
    QTest::addColumn<OptText>("name");
    QTest::addColumn<OptSize>("size");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("details");
    // The shown name keeps its capitals while the type taken from its suffix is lowered, and
    // "?token=1" reaches neither of them.
    QTest::newRow("name from the address, query cut, type lower-cased")
        << "https://h.example/u/report.PDF?token=1" << OptText() << OptText() << OptSize() << "report.PDF"
        << "pdf"
        << "pdf";
    // Just the part after the last dot is the type: "gz", not "tar.gz". With a size present the
    // details line puts it first: 1536 / 1024 = 1.5.
    QTest::newRow("given name and size") << "https://h.example/u/x" << OptText() << OptText("notes.tar.gz")
                                         << OptSize(1536) << "notes.tar.gz"
                                         << "gz"
                                         << "1.5 KB · gz";
    // The type is what follows the slash of the MIME type; the name alone would have given "zip".
    QTest::newRow("MIME type wins over the name") << "https://h.example/u/a.zip" << OptText("application/octet-stream")
                                                  << OptText("a.zip") << OptSize(10) << "a.zip"
                                                  << "octet-stream"
                                                  << "10 B · octet-stream";
    QTest::newRow("name without a dot is its own type")
        << "https://h.example/u/x" << OptText() << OptText("README") << OptSize() << "README"
        << "readme"
        << "readme";
    QTest::newRow("failed player: no name, name from the address")
        << "https://h.example/media/clip.ogg" << OptText("audio/ogg") << OptText() << OptSize() << "clip.ogg"
        << "ogg"
        << "ogg";
}

void TestFileChip::chipText()
{
    QFETCH(QString, url);
    QFETCH(OptText, mime);
    QFETCH(OptText, name);
    QFETCH(OptSize, size);
    QFETCH(QString, shownName);
    QFETCH(QString, type);
    QFETCH(QString, details);
    KavFileAttachmentChip chip;
    chip.setContent({url, mime, name, size, [] {}, false});
    QCOMPARE(chip.text().name, shownName);
    QCOMPARE(chip.text().type, type);
    QCOMPARE(chip.text().details, details);
    // The chip's width follows its text but is held between 200 and 320 px.
    QVERIFY(chip.sizeHint().width() >= 200 && chip.sizeHint().width() <= 320);
}

// Two facts decide: the address, and whether this device wrote the message. An outgoing message
// that came from another device is held to the same rule as one from the peer, so the last two
// rows share a path and a direction and still differ in the result.
void TestFileChip::peerAddressesStayInert_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<bool>("fromAnotherDevice");
    QTest::addColumn<bool>("opens");
    QTest::newRow("peer: https opens") << "https://h.example/f.pdf" << false << true << true;
    QTest::newRow("peer: file URL is inert") << "file:///home/me/.ssh/id_ed25519" << false << true << false;
    QTest::newRow("peer: bare path is inert") << "/etc/passwd" << false << true << false;
    QTest::newRow("peer: other scheme is inert") << "smb://host/share/f" << false << true << false;
    QTest::newRow("own copy from another device is inert") << "/home/me/f.pdf" << true << true << false;
    QTest::newRow("written here: local path opens") << "/home/me/f.pdf" << true << false << true;
}

void TestFileChip::peerAddressesStayInert()
{
    QFETCH(QString, url);
    QFETCH(bool, outgoing);
    QFETCH(bool, fromAnotherDevice);
    QFETCH(bool, opens);
    ChatMessage message;
    message.isOutgoing = outgoing;
    message.attachment.url = url;
    message.attachment.name = QStringLiteral("f.pdf");
    // Left unset otherwise, which is how a message written on this device looks to the chip.
    if (fromAnotherDevice)
        message.senderDeviceId = 7;
    int taps = 0;
    RowUnder row;
    // Allocated on the heap because the row, as its parent, deletes it when the test function
    // ends.
    auto *chipOnRow = new KavFileAttachmentChip(&row);
    KavFileAttachmentChip &chip = *chipOnRow;
    chip.setMessage(message, [&taps] { ++taps; });
    chip.resize(chip.sizeHint());
    row.resize(chip.size());
    QCOMPARE(chip.isInert(), !opens);
    QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
    QCOMPARE(taps, opens ? 1 : 0);
    // Together with the tap count this shows that a click lands in exactly one place: the opener
    // when the chip opens, the row beneath when it is inert. An inert chip that swallowed the
    // press would leave both at zero.
    QCOMPARE(row.presses, opens ? 0 : 1);
    QCOMPARE(chip.cursor().shape(), opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(&chip);
    QVERIFY(read);
    QCOMPARE(read->role(), opens ? QAccessible::Button : QAccessible::StaticText);
    QCOMPARE(read->text(QAccessible::Name), QStringLiteral("f.pdf"));
}

// A running fetch outranks a failure left from the last one, and a failure outranks the size and
// type. The language numbers are cast to UiLanguage in fetchState(): 0 gives the English texts, 1
// the Russian, 2 the Ukrainian.
void TestFileChip::fetchState_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("details");
    QTest::newRow("idle: size and type") << false << QString() << 0 << "1.5 KB · pdf";
    QTest::newRow("fetching") << true << QString() << 0 << "Downloading…";
    QTest::newRow("fetching, Russian") << true << QString() << 1 << "Загрузка…";
    QTest::newRow("a new fetch hides the last failure") << true << "HTTP 410 for media GET" << 0 << "Downloading…";
    QTest::newRow("failed: the reason") << false << "HTTP 410 for media GET" << 0
                                        << "Could not download: HTTP 410 for media GET";
    QTest::newRow("failed, Ukrainian") << false << "Connection refused" << 2
                                       << "Не вдалося завантажити: Connection refused";
}

void TestFileChip::fetchState()
{
    QFETCH(bool, running);
    QFETCH(QString, failure);
    QFETCH(int, language);
    QFETCH(QString, details);
    ChatMessage message;
    message.attachment.url = QStringLiteral("https://h/up/f.pdf");
    message.attachment.name = QStringLiteral("f.pdf");
    message.attachment.size = 1536;
    int taps = 0;
    KavFileAttachmentChip chip;
    chip.setMessage(
        message, [&taps] { ++taps; }, {}, UiLanguage(language));
    chip.setFetch({running, failure});
    chip.resize(chip.sizeHint());
    QCOMPARE(chip.detailsShown(), details);
    // Whatever the state, the chip still answers a click: the opener decides (a retry, or nothing
    // while a fetch runs).
    QVERIFY(!chip.isInert());
    QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
    QCOMPARE(taps, 1);
    // The whole reason stays readable where the line cuts it.
    QCOMPARE(chip.toolTip().contains(failure.toHtmlEscaped()), failure.isEmpty() || !running);
    // A default fetch state, neither running nor failed, brings the size and type back, so the
    // failure text isn't kept anywhere in the chip.
    chip.setFetch({});
    QCOMPARE(chip.detailsShown(), QStringLiteral("1.5 KB · pdf"));
}

QTEST_MAIN(TestFileChip)
#include "test_file_chip.moc"
