#pragma once
// Smileys inside text. A message text carries a smiley as a plain token, its name or number
// between two colons (":smile:", ":26:", ":dax-beer:"); this header finds the tokens, resolves
// them across the three sets and draws the resolved ones inline in a QTextDocument.
//
// Resolution order for a token's name: a number names the sheet smiley of that index (0..48;
// any other number, however long, names nothing); a name is looked up in the sheet set, then
// in the second set, then in the pixel set. A token that resolves to nothing stays text, colons
// and all. Names are case-sensitive: ":Smile:" is not a smiley.
//
// In a document a smiley is one object character (U+FFFC) whose format carries the smiley and
// its size; the handler that draws it is registered per document with installInlineSmileys().
// The box is the smiley's size plus 2 px on either side, centred on the line. Sheet smileys
// move with SmileyClock: a widget that paints such a document keeps a SmileyClockHold
// (smiley_atlas.h) armed while the document has animated smileys (documentHasAnimatedSmileys).
// GUI thread only.

#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QRegion>
#include <QRegularExpression>
#include <QString>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFormat>
#include <QWidget>

#include <optional>

class QPainter;
class QTextCursor;

namespace varnel::ui {

enum class SmileySet { Sheet, Dax, Pixel };

struct ResolvedSmiley {
    SmileySet set = SmileySet::Sheet;
    // The sheet index for the sheet set, -1 otherwise.
    int sheetIndex = -1;
    // The smiley's name in its set (":1:" resolves to "smile").
    QString name;
    // Only sheet smileys move; pixel smileys always show their first frame.
    bool animated() const { return set == SmileySet::Sheet; }
    friend bool operator==(const ResolvedSmiley &, const ResolvedSmiley &) = default;
};

// The token pattern, compiled once: ":([a-z0-9-]+|\d+):", case-sensitive; group 1 is the name.
const QRegularExpression &smileyTokenRegex();

// Resolves a token's name (group 1 of the pattern, without the colons).
std::optional<ResolvedSmiley> resolveSmileyToken(const QString &name);

// Draws a resolved smiley in the square `box`; `elapsedMs` picks a sheet smiley's frame. A sheet
// that is not decoded yet is asked for and leaves the box empty until it arrives
// (SmileyAtlas::sheetSettled).
void paintResolvedSmiley(QPainter &painter, const QRectF &box, const ResolvedSmiley &smiley, qint64 elapsedMs);

// The object type of an inline smiley in a QTextDocument.
inline constexpr int kInlineSmileyObjectType = QTextFormat::UserObject + 0x5a1;
// Space on either side of an inline smiley.
inline constexpr qreal kInlineSmileyGap = 2;
// The size InlineSmileys gives its smileys.
inline constexpr qreal kInlineSmileySize = 48;

// Registers the smiley handler on the document's layout; once per document is enough, again is
// harmless. Call it before inserting smileys (and again after replacing the document's layout).
void installInlineSmileys(QTextDocument *document);

// Inserts one smiley at the cursor as an inline object of `size` logical pixels, keeping the
// cursor's character format for the text that follows. `token` is the text it stands for
// (":smile:"), given back by smileyPlainText().
void insertInlineSmiley(QTextCursor &cursor, const ResolvedSmiley &smiley, qreal size, const QString &token);

// Inserts text at the cursor in its character format, every token that resolves as an inline
// smiley of `size` and every other token as the text it is. Returns how many smileys went in.
int insertTextWithSmileys(QTextCursor &cursor, const QString &text, qreal size);

// The smiley an inline object format stands for, or none for any other format.
std::optional<ResolvedSmiley> inlineSmileyOf(const QTextFormat &format);
// True when the document holds at least one smiley that moves.
bool documentHasAnimatedSmileys(const QTextDocument *document);
// A moving smiley of a laid-out document: its sheet and the box it is drawn in.
struct InlineSmileyBox {
    int sheetIndex = -1;
    QRect box;
    friend bool operator==(const InlineSmileyBox &, const InlineSmileyBox &) = default;
};
// The boxes of the document's moving smileys in document coordinates, as it is laid out now. They
// hold until the text, its formats or its width change, so a view finds them once per layout.
QList<InlineSmileyBox> animatedSmileyBoxes(const QTextDocument *document);
// Of `boxes`, those whose smiley shows another frame at `toMs` of the clock than at `fromMs` (a
// smiley whose sheet has not arrived counts as changing).
QRegion changedSmileyRegion(const QList<InlineSmileyBox> &boxes, qint64 fromMs, qint64 toMs);
// The same for the document as it is laid out now.
QRegion changedSmileyRegion(const QTextDocument *document, qint64 fromMs, qint64 toMs);
// The document's text with each inline smiley written back as its token (for copying).
QString smileyPlainText(const QTextDocument *document);

// Text with inline smileys (video message and album captions): plain, unlinked and not
// selectable, wrapped at the width it is given, smileys at kInlineSmileySize.
class InlineSmileys final : public QWidget {
    Q_OBJECT
public:
    InlineSmileys(const QString &text, qreal size, const KavTextStyle &style, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }
    const QTextDocument &document() const { return document_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QString text_;
    qreal size_;
    KavTextStyle style_;
    mutable QTextDocument document_;
    SmileyClockHold *hold_;
    QList<InlineSmileyBox> smileyBoxes_;
    int smileyBoxesWidth_ = -1;
};

} // namespace varnel::ui
