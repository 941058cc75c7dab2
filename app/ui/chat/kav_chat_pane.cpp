#include "varnel/ui/chat/kav_chat_pane.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/message_list_scroll.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QLabel>
#include <QPainter>

#include <tuple>

namespace varnel::ui {

namespace {

const UiText kSavedMessages{"Saved messages", "Избранное", "Збережене"};
constexpr int kHeaderHeight = 44;
constexpr qreal kTitlePx = 15;

} // namespace

KavChatPane::KavChatPane(KavChatPaneInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), scroll_(std::make_unique<MessageListScrollController>()),
      handoff_(std::make_unique<SendHandoff>(*inputs_.clock))
{
    kavRepaintOnThemeChange(this);
    SendHandoff::setScope(this, handoff_.get());
    header_ = new QWidget(this);
    title_ = new QLabel(header_);
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPixelSize(int(kTitlePx));
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);

    KavChatListContext context;
    context.model = inputs_.model;
    context.clock = inputs_.clock;
    context.language = inputs_.language;
    context.rowFactory = inputs_.rowFactory;
    list_ = new KavChatMessageList(context, *scroll_);
    scroll_->bind(list_->view());
    composer_ = new KavComposerSlot;
    viewport_ =
        new KavMsgViewport(list_, composer_, handoff_.get(), inputs_.model->state().safeNudgeViewportEpoch(), this);

    // The header's model and the viewport's model, each followed only when it changes.
    StateSource<ChatState> &source = inputs_.model->source();
    source.select(
        this,
        [](const ChatState &s) {
            const bool self = s.activeChatJid && s.ownJid && *s.activeChatJid == *s.ownJid;
            return std::make_tuple(displayNameFor(s, s.activeChatJid), self, s.activeChatJid.value_or(QString()));
        },
        [this](const std::tuple<QString, bool, QString> &model) {
            label_ = std::get<0>(model);
            selfChat_ = std::get<1>(model);
            title_->setText(title());
            viewport_->setDropEnabled(!std::get<2>(model).isEmpty());
        });
    source.select(
        this, [](const ChatState &s) { return s.safeNudgeViewportEpoch(); },
        [this](qint64 epoch) { viewport_->setNudgeEpoch(epoch); });
    setLanguage(inputs_.language);
    if (inputs_.makeComposer)
        composer_->setContent(inputs_.makeComposer(*this));
}

KavChatPane::~KavChatPane()
{
    // The viewport and the list use the hand-off and the scroll controller: they go first.
    delete viewport_;
    handoff_->end();
}

QString KavChatPane::title() const
{
    return selfChat_ ? kSavedMessages.in(inputs_.language) : label_;
}

void KavChatPane::setLanguage(UiLanguage language)
{
    inputs_.language = language;
    list_->setLanguage(language);
    title_->setText(title());
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, kav().text);
    title_->setPalette(pal);
}

void KavChatPane::sendNudge()
{
    if (selfChat_)
        return;
    inputs_.model->dispatch(SendMessage{QStringLiteral("*nudge*"), std::nullopt});
}

void KavChatPane::resizeEvent(QResizeEvent *)
{
    place();
}

void KavChatPane::place()
{
    const QMarginsF hw = KavLayout::chatHeaderWrap();
    header_->setGeometry(int(hw.left()), int(hw.top()), width() - int(hw.left() + hw.right()), kHeaderHeight);
    title_->setGeometry(header_->rect().adjusted(4, 0, -4, 0));
    const int top = header_->geometry().bottom() + 1 + int(hw.bottom());
    const QMarginsF vw = KavLayout::chatViewportWrap();
    viewport_->setGeometry(int(vw.left()), top + int(vw.top()), width() - int(vw.left() + vw.right()),
                           height() - top - int(vw.top() + vw.bottom()));
}

void KavChatPane::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kav().paneHeaderBg);
    QPalette pal = title_->palette();
    if (pal.color(QPalette::WindowText) != kav().text) {
        pal.setColor(QPalette::WindowText, kav().text);
        title_->setPalette(pal);
    }
}

} // namespace varnel::ui
