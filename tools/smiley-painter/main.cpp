// smiley-painter OUTDIR [--preview FILE]
// Paints the sheet set into OUTDIR/sheets (one WebP per smiley, frames side by side, and
// meta.json) and the second set into OUTDIR/dax (one WebP per name). With --preview it also
// writes one PNG with every picture, for looking the art over.
#include "smiley_art.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdio>

namespace smiley_art {
// Renders the two smiley sets to disk and stops with a non-zero exit code when an image or the
// metadata file can't be written. Names come from the manifest lists; each goes to one of these
// two painters, which draw in a box of kBox units and know nothing about pixels or files. The
// sheet painter is called once per frame with a phase, the other once per name. Finished images
// are also kept in memory so that the preview board can be composed from them at the end.
void paintSheetSmiley(QPainter &p, const QString &name, qreal t);
void paintDaxPicture(QPainter &p, const QString &name);
} // namespace smiley_art

namespace {

constexpr int kFrameSize = 64;
constexpr int kDaxSize = 48;
// Eight frames at 10 per second make a loop of 0.8 seconds.
constexpr int kFrames = 8;
constexpr double kFps = 10;
constexpr int kQuality = 82;

// The fill is required: a new QImage holds uninitialised memory, which would show through wherever
// nothing is painted.
QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

bool write(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "webp");
    writer.setQuality(kQuality);
    if (!writer.write(image)) {
        std::fprintf(stderr, "smiley-painter: %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

QImage paintSheet(const QString &name)
{
    QImage sheet = blank(kFrameSize * kFrames, kFrameSize);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < kFrames; ++i) {
        p.save();
        // The clip is set before the translation, so it is in sheet coordinates. It keeps a
        // drifting heart or note from spilling into the next frame's cell.
        p.setClipRect(QRect(i * kFrameSize, 0, kFrameSize, kFrameSize));
        p.translate(i * kFrameSize, 0);
        // Phases run 0, 1/8 ... 7/8. Phase 1 is left out because it equals phase 0 and would hold
        // the picture for two frames when the loop wraps.
        smiley_art::paintSheetSmiley(p, name, qreal(i) / kFrames);
        p.restore();
    }
    return sheet;
}

QImage paintDax(const QString &name)
{
    QImage image = blank(kDaxSize, kDaxSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Art is drawn in box units, so a box of 64 shrinks by 48 / 64 = 0.75 to fill the picture.
    p.scale(qreal(kDaxSize) / smiley_art::kBox, qreal(kDaxSize) / smiley_art::kBox);
    smiley_art::paintDaxPicture(p, name);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any painting, since drawing text with QPainter needs the font system that
    // the application object sets up.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: smiley-painter OUTDIR [--preview FILE]\n");
        return 2;
    }
    const QDir out(args.at(1));
    // value() gives an empty string past the end of the list, so a trailing "--preview" without a
    // file just means no preview.
    const QString preview = args.indexOf(QStringLiteral("--preview")) > 0
                                ? args.value(args.indexOf(QStringLiteral("--preview")) + 1)
                                : QString();
    if (!out.mkpath(QStringLiteral("sheets")) || !out.mkpath(QStringLiteral("dax"))) {
        std::fprintf(stderr, "smiley-painter: cannot make the folders under %s\n", qPrintable(out.path()));
        return 1;
    }

    QJsonObject meta;
    QList<QImage> sheets;
    const auto names = varnel::ui::sheetSmileyNames();
    for (int i = 0; i < int(names.size()); ++i) {
        const QImage sheet = paintSheet(QString::fromLatin1(names[size_t(i)]));
        // The file name is the position in the name list, and meta.json uses the same number as
        // its key. Reordering that list therefore renumbers the sheets.
        if (!write(sheet, out.filePath(QStringLiteral("sheets/%1.webp").arg(i))))
            return 1;
        meta.insert(QString::number(i), QJsonObject{{QStringLiteral("frames"), kFrames},
                                                    {QStringLiteral("fps"), kFps},
                                                    {QStringLiteral("size"), kFrameSize}});
        sheets << sheet;
    }
    QFile metaFile(out.filePath(QStringLiteral("sheets/meta.json")));
    if (!metaFile.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "smiley-painter: cannot write meta.json\n");
        return 1;
    }
    metaFile.write(QJsonDocument(meta).toJson(QJsonDocument::Indented));
    metaFile.close();

    QList<QImage> daxes;
    for (const char *name : varnel::ui::daxSmileyNames()) {
        const QImage image = paintDax(QString::fromLatin1(name));
        if (!write(image, out.filePath(QStringLiteral("dax/%1.webp").arg(QString::fromLatin1(name)))))
            return 1;
        daxes << image;
    }

    if (!preview.isEmpty()) {
        // The sheets in two columns with all their frames, and beside them the second set.
        constexpr int kCols = 10;
        constexpr int kGap = 2;
        // Rounds up so an odd count fits: 49 sheets give 25 rows, and sheet 25 starts the second
        // column.
        const int sheetRows = (int(sheets.size()) + 1) / 2;
        const int sheetsWidth = 2 * (kFrameSize * kFrames + kGap);
        QImage board = blank(sheetsWidth + kCols * (kDaxSize + kGap), sheetRows * (kFrameSize + kGap));
        board.fill(QColor(0xf4, 0xf6, 0xf4));
        QPainter p(&board);
        for (int i = 0; i < int(sheets.size()); ++i)
            p.drawImage((i / sheetRows) * (kFrameSize * kFrames + kGap), (i % sheetRows) * (kFrameSize + kGap),
                        sheets[i]);
        for (int i = 0; i < int(daxes.size()); ++i)
            p.drawImage(sheetsWidth + (i % kCols) * (kDaxSize + kGap), (i / kCols) * (kDaxSize + kGap), daxes[i]);
        // The painter has to let go of the board before it is saved.
        p.end();
        board.save(preview);
    }
    return 0;
}
