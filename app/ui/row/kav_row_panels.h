#pragma once
// The three small panels of a row's content column: the reply quote above a message that
// answers another one, the forward panel framing a forwarded message's media and text with its
// origin, and the decryption placeholder standing in for a body that is not readable (yet).
// Peer text in them is plain text, and every cut keeps surrogate pairs whole. Main thread only.

#include "varnel/store/chat_message.h"
#include "varnel/ui/controls/ui_language.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace varnel::ui {

// The id a reply points at: the stanza id, else the local id; none when it answers nothing.
std::optional<QString> replyTargetId(const ChatMessage &message);
// The first message of the loaded window, in the window's order, whose stanza id or local id is
// `id`; null when none is.
const ChatMessage *findReferenced(const QList<ChatMessage> &window, const QString &id);

struct ReplyQuoteText {
    QString label;
    // One line: line breaks become blanks, cut to a bounded length at a code point.
    QString body;
    friend bool operator==(const ReplyQuoteText &, const ReplyQuoteText &) = default;
};
// The quote of `message`, or none: no target, a target outside the window or since retracted,
// and a retracted message itself, all show none.
std::optional<ReplyQuoteText> replyQuoteFor(const ChatMessage &message, const QList<ChatMessage> &window,
                                            const QString &peerName, bool isGroupChat);

// The trimmed attachment address is not empty and is the trimmed body.
bool bodyDuplicatesAttachmentUrl(const ChatMessage &message);
// The placeholder's glyph: "hourglass" pending, "shield-alert" failed, "clock" otherwise.
QString decryptPlaceholderIcon(const QString &decryptState);

class KavReplyQuote final : public QWidget {
    Q_OBJECT
public:
    explicit KavReplyQuote(QWidget *parent = nullptr);
    void setQuote(const ReplyQuoteText &quote);
    const ReplyQuoteText &quote() const { return quote_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReplyQuoteText quote_;
};

// The panel lays its content widgets (the row's media view and text) out under its header.
class KavForwardPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KavForwardPanel(QWidget *parent = nullptr);
    // Takes the origin of the message; the panel shows only when `hasOrigin()`.
    void setOrigin(const ChatMessage &message, bool isGroupChat);
    bool hasOrigin() const { return !name_.isEmpty(); }
    QString name() const { return name_; }
    // The origin chat, when it is shown under the name.
    std::optional<QString> chat() const { return chat_; }
    // Reparents the widgets into the panel, in order; the panel owns them from now on.
    void setContent(const QList<QWidget *> &content);
    QList<QWidget *> content() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal headerHeight() const;
    int contentTop() const;
    void layoutContent();

    QString name_;
    std::optional<QString> chat_;
    QList<QPointer<QWidget>> content_;
};

class KavDecryptPlaceholder final : public QWidget {
    Q_OBJECT
public:
    explicit KavDecryptPlaceholder(QWidget *parent = nullptr);
    // Null text hides nothing by itself: the row shows the placeholder only when there is one.
    void setState(UiLanguage language, const QString &decryptState);
    QString text() const { return text_; }
    QString icon() const { return icon_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text_;
    QString icon_;
};

} // namespace varnel::ui
