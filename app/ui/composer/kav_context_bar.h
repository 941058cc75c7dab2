#pragma once
// The strip at the top of the composer panel that says what the next send does when it is not a
// plain new message: answer a message or correct one. Title, the target's text on one line, and
// a close button that leaves the mode. Peer text is shown as plain text.

#include "varnel/ui/controls/ui_language.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace varnel::ui {

class KavComposerIconButton;

class KavContextBar : public QWidget {
    Q_OBJECT
public:
    explicit KavContextBar(QWidget *parent = nullptr);

    // "Replying to yourself" for the user's own message, else "Replying to <name>".
    static QString replyLabel(UiLanguage language, const QString &name, bool ownMessage);

    void setContent(const QString &title, const QString &snippet);
    QString title() const { return title_; }
    QString snippet() const { return snippet_; }
    KavComposerIconButton *closeButton() const { return close_; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void elide();

    QString title_;
    QString snippet_;
    QLabel *titleLabel_;
    QLabel *snippetLabel_;
    KavComposerIconButton *close_;
};

} // namespace varnel::ui
