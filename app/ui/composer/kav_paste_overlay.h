#pragma once
// The sheet that opens over the window after an image was pasted: a preview of the first staged
// file with a count of the others, a caption field and a send button. Sending sends every staged
// file with the caption; closing it any other way (its close button, a click beside it, Escape)
// drops every staged file.

#include "varnel/ui/composer/kav_attach.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace varnel::ui {

class KavComposerInput;
class KavComposerIconButton;
class KavLimeOrb;

class KavPasteOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers `host` (the window's content) and takes its keys until it closes.
    KavPasteOverlay(KavAttachController &controller, QWidget *host);

    KavComposerInput *caption() const { return caption_; }
    KavComposerIconButton *closeButton() const { return close_; }
    KavLimeOrb *sendButton() const { return send_; }
    QRect sheetRect() const;
    QString badge() const;
    // The preview drawn now (null until its decode came back).
    QImage preview() const { return preview_; }

    // Cancels the staged files and closes.
    void dismiss();
    void sendAll();

signals:
    void finished(bool sent);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish(bool sent);
    void layoutSheet();

    KavAttachController &controller_;
    KavComposerInput *caption_;
    KavComposerIconButton *close_;
    KavLimeOrb *send_;
    // The first file's preview, decoded off the GUI thread for the file and width it names.
    QImage preview_;
    QString previewKey_;
    bool sending_ = false;
    bool done_ = false;
};

// Opens the sheet over the window of `anchor` when files are staged; the sheet deletes itself
// when it closes. None when nothing is staged.
KavPasteOverlay *showKavPasteOverlay(QWidget *anchor, KavAttachController &controller);

} // namespace varnel::ui
