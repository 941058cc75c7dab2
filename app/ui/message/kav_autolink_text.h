#pragma once
// The text part of a message body: one QTextDocument laid out and painted by this one widget,
// with web addresses as link runs, smiley tokens as inline pictures (no widget per smiley), and,
// when selectable, mouse selection, double click, copy and a context menu.
//
// The text is peer text: it goes into the document with QTextCursor::insertText only, so nothing
// in it is ever read as markup. Only kCombinedTextRegex's first group becomes a link, and a link
// opens through the open-URL callback (the body hands openWebUrl, which opens http(s) only).
//
// Width: the widget reports the width of its longest line at a given width (idealWidthFor), so
// a bubble is only as wide as its text needs. Heights come from heightForWidth.
//
// Smileys resolve as the smileys part says (resolveSmileyToken): sheet, then second set, then
// pixel set; a token that names nothing stays text. Sheet smileys move with the smiley clock,
// held while the widget shows one.
//
// Theme: the colours live in the document's formats; a theme change rebuilds them.
//
// Plain text (no address, smiley token, emoji, tab or right-to-left paragraph; most messages)
// is laid out with one QTextLayout per paragraph exactly as the document would place it, and the
// document is made only when something needs it (a press, a selection, document()). Measuring
// and painting the same picture that way costs a fraction of a document, and a layout whose
// lines all fit a narrower width is kept for it (the bubble measures at its cap, then lays out
// at the width the text needs).
//
// Backdrop: a text that stands on one flat fill (its bubble) is told that colour, fills what it
// paints with it and reports itself opaque. A moving smiley's repaint then stops at the text, where
// Qt would otherwise paint every widget under the smiley's box again (bubble, row, list).

#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/smileys/inline_smileys.h"

#include <QColor>
#include <QRegularExpression>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextCharFormat;
class QPainter;
class QTextLayout;

namespace varnel::ui {

class SmileyClockHold;

// `(https?://[^\s<]+[^\s<.,;:!?)"'])|(:([a-z0-9-]+|\d+):)`, case-insensitive: group 1 an
// address, group 2 a whole smiley token, group 3 its name.
const QRegularExpression &kCombinedTextRegex();

// One run of the laid-out text, for tests and for the row's measuring.
struct KavTextRun {
    enum class Kind { Plain, Link, Smiley };
    Kind kind = Kind::Plain;
    QString text; // the run's text; a smiley's whole token
    friend bool operator==(const KavTextRun &, const KavTextRun &) = default;
};

class KavAutolinkText : public QWidget {
    Q_OBJECT
public:
    struct Args {
        QString text;
        qreal smileySize = 48;
        KavTextStyle style;
        bool selectable = true;
        std::function<void(const QString &url)> openUrl;
        std::function<void()> onDoubleClick;
    };

    explicit KavAutolinkText(Args args, QWidget *parent = nullptr);
    ~KavAutolinkText() override;

    void setArgs(Args args);
    const QString &text() const { return args_.text; }
    // The runs the text was split into, in order.
    const QList<KavTextRun> &runs() const { return runs_; }

    // The address of the link run at `pos` (widget coordinates), or the empty text.
    QString linkAt(const QPointF &pos) const;
    // The text position under `pos`.
    int positionAt(const QPointF &pos) const;
    // The selected text, smileys given back as their tokens; empty without a selection.
    QString selectedText() const;
    bool hasSelection() const { return anchor_ != position_; }
    void select(int anchor, int position);
    void clearSelection();
    void selectAll();
    void copySelection() const;

    // The width of the longest line when laid out within `available` px.
    int idealWidthFor(int available) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text's document, made on first use.
    const QTextDocument &document() const { return doc(); }
    // The text is measured and drawn without a document until one is needed.
    bool drawsWithoutDocument() const { return plain_ && !doc_; }

    // The flat colour the text stands on, or none when what lies behind it shows through.
    void setBackdrop(std::optional<QColor> colour);
    const std::optional<QColor> &backdrop() const { return backdrop_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void rebuild();
    QTextDocument &doc() const;
    void fillDocument() const;
    void layoutPlain(qreal width) const;
    void paintPlain(QPainter &painter) const;
    void appendPlain(class QTextCursor &cursor, const QString &text, const QTextCharFormat &base) const;
    void appendSmileys(class QTextCursor &cursor, const QString &text, const QTextCharFormat &base) const;
    void appendToken(class QTextCursor &cursor, const QString &name, const QString &token,
                     const QTextCharFormat &base) const;
    void layoutAt(qreal width) const;
    void updateCursorShape(const QPointF &pos);
    QRegion movingSmileys(qint64 fromMs, qint64 toMs);

    Args args_;
    // Made on first need for plain text, at once for any other.
    mutable std::unique_ptr<QTextDocument> doc_;
    bool plain_ = false;
    // The plain text's paragraphs, laid out at laidWidth_ (-1: unbounded; -2: not yet).
    mutable std::vector<std::unique_ptr<QTextLayout>> paragraphs_;
    mutable qreal laidWidth_ = -2;
    mutable qreal widestLine_ = 0;
    mutable qreal plainHeight_ = 0;
    mutable QList<KavTextRun> runs_;
    int anchor_ = 0;
    int position_ = 0;
    QString pressedLink_;
    bool pressed_ = false;
    bool dragged_ = false;
    SmileyClockHold *hold_ = nullptr;
    std::optional<QColor> backdrop_;
    // The moving smileys' boxes at the width they were found at; a tick only compares frames.
    QList<InlineSmileyBox> smileyBoxes_;
    int smileyBoxesWidth_ = -1;
};

} // namespace varnel::ui
