#include "varnel/ui/chat/kav_chat_pane.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/chat_texts.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/header/kav_chat_search_panel.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_notice_card.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_media_lightbox.h"
#include "varnel/ui/sheets/kav_safety_number.h"

#include <QDateTime>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <iterator>
#include <tuple>

namespace varnel::ui {

namespace {

// How long a notice over the conversation stays.
constexpr int kNoticeMs = 3500;

using namespace chat_text;

bool isSelfChat(const ChatState &s)
{
    return s.activeChatJid && s.ownJid && *s.activeChatJid == *s.ownJid;
}

QString titleFor(const ChatState &s, UiLanguage language)
{
    return isSelfChat(s) ? kSavedMessages.in(language) : displayNameFor(s, s.activeChatJid);
}

// The text of the rows a pane made ahead keeps for its first rows, never shown: the letters,
// digits and marks most messages are made of, shaped and drawn once ahead.
const QString kWarmSample = QStringLiteral("The quick brown fox jumps over the lazy dog, 0123456789? "
                                           "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! (ok) \"yes\" - it's #1.");

} // namespace

KavChatPane::KavChatPane(KavChatPaneInputs inputs, QWidget *parent)
    : QWidget(parent), inputs_(std::move(inputs)), scroll_(std::make_unique<MessageListScrollController>()),
      handoff_(std::make_unique<SendHandoff>(*inputs_.clock))
{
    kavRepaintOnThemeChange(this);
    // It fills all it is asked to paint (paintEvent): what lies under it is not painted first,
    // as the roster under the one-pane slide would be on every frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SendHandoff::setScope(this, handoff_.get());
    KavChatHeaderInputs head;
    head.onClose = [this] {
        if (inputs_.onClose)
            inputs_.onClose();
    };
    head.onNudge = [this] { sendNudge(); };
    if (inputs_.safetyNumbers) {
        // Through the slot, so that it asks again whether the key changed once the panel closes.
        head.onVerify = [this] {
            if (keyChange_ && activeJid())
                keyChange_->openVerify();
        };
    }
    if (inputs_.startCall) {
        head.onCall = [this] {
            if (const std::optional<QString> jid = activeJid())
                inputs_.startCall(*jid, label_);
        };
    }
    head.onSearch = [this] { toggleSearch(); };
    if (inputs_.showGroupMembers)
        head.onMembers = [this] { inputs_.showGroupMembers(inputs_.model->state(), title()); };
    head.onDelete = [this] { inputs_.model->dispatch(DeleteConversation{}); };
    head.language = inputs_.language;
    head.clock = inputs_.clock;
    header_ = new KavChatHeader(std::move(head), this);

    KavChatListContext context;
    context.model = inputs_.model;
    context.clock = inputs_.clock;
    context.language = inputs_.language;
    context.rowFactory = inputs_.rowFactory;
    context.onForward = inputs_.onForward;
    context.showNotice = [this](const QString &text) { showNotice(text); };
    context.onOpenMedia = [this](const KavMediaOpenRequest &request) { openMediaLightbox(request); };
    list_ = new KavChatMessageList(context, *scroll_);
    scroll_->bind(list_->view());
    composer_ = new KavComposerSlot;
    viewport_ =
        new KavMsgViewport(list_, composer_, handoff_.get(), inputs_.model->state().safeNudgeViewportEpoch(), this);
    if (inputs_.safetyNumbers) {
        keyChange_ = new KavKeyChangeSlot(inputs_.safetyNumbers, inputs_.language);
        keyChange_->setOnOpenVerify([this] { openVerify(); });
        viewport_->setRestingBanner(keyChange_);
    }

    // The header's model and the viewport's model, each followed only when it changes.
    StateSource<ChatState> &source = inputs_.model->source();
    source.select(
        this,
        [](const ChatState &s) {
            return std::make_tuple(displayNameFor(s, s.activeChatJid), isSelfChat(s),
                                   s.activeChatJid.value_or(QString()));
        },
        [this](const std::tuple<QString, bool, QString> &model) {
            label_ = std::get<0>(model);
            selfChat_ = std::get<1>(model);
            const QString &jid = std::get<2>(model);
            viewport_->setDropEnabled(!jid.isEmpty());
            // The panels belong to the chat they were opened in.
            if (verify_ && verifyJid_ != jid)
                closeVerify();
            if (search_ && search_->chatJid() != jid)
                closeSearch();
            if (keyChange_)
                keyChange_->setConversation(jid.isEmpty() ? std::nullopt : std::optional<QString>(jid), label_,
                                            selfChat_);
        });
    source.select(
        this,
        [this](const ChatState &s) { return chatHeaderModelFor(s, titleFor(s, inputs_.language), inputs_.language); },
        [this](const KavChatHeaderModel &model) { header_->setModel(model); });
    source.select(
        this, [](const ChatState &s) { return s.safeNudgeViewportEpoch(); },
        [this](qint64 epoch) { viewport_->setNudgeEpoch(epoch); });
    setLanguage(inputs_.language);
    if (inputs_.makeComposer)
        composer_->setContent(inputs_.makeComposer(*this));
}

KavChatPane::~KavChatPane()
{
    if (searchEscHandle_ && inputs_.unregisterEscOverlay)
        inputs_.unregisterEscOverlay(searchEscHandle_);
    if (verifyEscHandle_ && inputs_.unregisterEscOverlay)
        inputs_.unregisterEscOverlay(verifyEscHandle_);
    // The viewport and the list use the hand-off and the scroll controller: they go first.
    delete viewport_;
    handoff_->end();
}

void KavChatPane::showNotice(const QString &text)
{
    KavOverlay *overlay = KavOverlay::of(this);
    if (!overlay)
        return;
    if (notice_)
        notice_->finish();
    notice_ = overlay->push(new KavRoute(KavRouteKind::Toast, new KavNoticeCard(text)));
    if (!noticeTimer_)
        noticeTimer_ = inputs_.clock->createTimer();
    noticeTimer_->start(std::chrono::milliseconds(kNoticeMs), [this] {
        if (notice_)
            notice_->finish();
    });
}

KavMediaLightbox *KavChatPane::mediaLightbox() const
{
    return lightbox_;
}

void KavChatPane::openMediaLightbox(const KavMediaOpenRequest &request)
{
    MediaLightboxCaption caption;
    if (!request.caption.trimmed().isEmpty())
        caption.text = request.caption.trimmed();
    caption.senderLabel = request.senderLabel;
    caption.timestampMs = request.message.timestamp;
    caption.message = request.message;
    caption.isOwn = request.message.isOutgoing;
    KavMediaLightboxActions actions;
    actions.language = inputs_.language;
    actions.clock = inputs_.clock;
    actions.onForward = inputs_.onForward;
    actions.download = inputs_.saveMedia;
    const sorvo::OwnerGuard guard(this);
    actions.onReply = [this, guard](const ChatMessage &message) {
        if (guard)
            inputs_.model->dispatch(ReplyMessage{message});
    };
    if (lightbox_)
        lightbox_->close();
    lightbox_ = KavMediaLightbox::show(this, caption, request.items, request.index, std::move(actions));
    if (!lightbox_ || !inputs_.registerEscOverlay)
        return;
    // The shell takes Escape ahead of every widget: the viewer closes first, and only it.
    const int handle = inputs_.registerEscOverlay([this, guard] {
        if (!guard || !lightbox_ || !lightbox_->isVisible())
            return false;
        lightbox_->close();
        return true;
    });
    connect(lightbox_, &KavMediaLightbox::closed, this, [this, handle] {
        if (inputs_.unregisterEscOverlay)
            inputs_.unregisterEscOverlay(handle);
    });
}

QString KavChatPane::title() const
{
    return selfChat_ ? kSavedMessages.in(inputs_.language) : label_;
}

void KavChatPane::setLanguage(UiLanguage language)
{
    inputs_.language = language;
    list_->setLanguage(language);
    header_->setLanguage(language);
    if (keyChange_)
        keyChange_->setLanguage(language);
    if (search_)
        search_->setLanguage(language, title(), searchDayLabel());
    refreshHeader();
    emit languageChanged(language);
}

std::function<QString(qint64)> KavChatPane::searchDayLabel() const
{
    const UiLanguage language = inputs_.language;
    sorvo::Clock *clock = inputs_.clock;
    return [language, clock](qint64 ms) { return dayLabel(ms, language, clock->nowMs()); };
}

void KavChatPane::refreshHeader()
{
    header_->setModel(chatHeaderModelFor(inputs_.model->state(), title(), inputs_.language));
}

std::optional<QString> KavChatPane::activeJid() const
{
    const std::optional<QString> &jid = inputs_.model->state().activeChatJid;
    if (!jid || jid->isEmpty())
        return std::nullopt;
    return jid;
}

void KavChatPane::openSearch()
{
    if (search_) {
        search_->focusField();
        return;
    }
    const std::optional<QString> jid = activeJid();
    if (!jid)
        return;
    KavChatSearchPanelInputs in;
    in.chatJid = *jid;
    in.peerLabel = title();
    in.isGroupChat = !selfChat_ && isGroupChatJid(*jid);
    KavChatModel *model = inputs_.model;
    in.search = [model](QString chat, QString query) {
        return model->searchChatMessages(std::move(chat), std::move(query));
    };
    in.onClose = [this] { closeSearch(); };
    in.onPick = [model](const ChatMessage &message) {
        sorvo::runDetached(model->revealSearchHit(message.localId), QStringLiteral("[search] reveal hit"));
    };
    in.dayLabel = searchDayLabel();
    in.language = inputs_.language;
    in.clock = inputs_.clock;
    search_ = new KavChatSearchPanel(std::move(in));
    if (keyChange_)
        keyChange_->setSearchOpen(true);
    viewport_->setTopBanner(search_);
    header_->setSearchOpen(true);
    if (inputs_.registerEscOverlay) {
        const sorvo::OwnerGuard guard(this);
        searchEscHandle_ = inputs_.registerEscOverlay([this, guard] {
            if (!guard || !search_)
                return false;
            closeSearch();
            return true;
        });
    }
    search_->focusField();
}

void KavChatPane::closeSearch()
{
    if (!search_)
        return;
    if (searchEscHandle_ && inputs_.unregisterEscOverlay)
        inputs_.unregisterEscOverlay(searchEscHandle_);
    searchEscHandle_ = 0;
    // The viewport lets go of it on the next turn; until then it neither shows nor answers.
    search_->hide();
    search_ = nullptr;
    viewport_->setTopBanner(nullptr);
    if (keyChange_)
        keyChange_->setSearchOpen(false);
    header_->setSearchOpen(false);
}

bool KavChatPane::isSearchOpen() const
{
    return !search_.isNull();
}

KavChatSearchPanel *KavChatPane::searchPanel() const
{
    return search_;
}

void KavChatPane::openVerify()
{
    const std::optional<QString> jid = activeJid();
    if (!inputs_.safetyNumbers || !jid || selfChat_)
        return;
    if (verify_) {
        verify_->setFocus(Qt::OtherFocusReason);
        return;
    }
    KavSafetyNumberInputs in;
    in.peerJid = *jid;
    in.source = inputs_.safetyNumbers;
    in.language = inputs_.language;
    const sorvo::OwnerGuard guard(this);
    verify_ = new KavSafetyNumberPanel(std::move(in), [this, guard] {
        if (guard)
            closeVerify();
    });
    verifyJid_ = *jid;
    viewport_->setSafetyPanel(verify_);
    if (inputs_.registerEscOverlay) {
        verifyEscHandle_ = inputs_.registerEscOverlay([this, guard] {
            if (!guard || !verify_)
                return false;
            closeVerify();
            return true;
        });
    }
}

void KavChatPane::closeVerify()
{
    if (!verify_)
        return;
    if (verifyEscHandle_ && inputs_.unregisterEscOverlay)
        inputs_.unregisterEscOverlay(verifyEscHandle_);
    verifyEscHandle_ = 0;
    // The viewport lets go of it on the next turn; until then it neither shows nor answers.
    verify_->hide();
    verify_ = nullptr;
    verifyJid_.clear();
    viewport_->setSafetyPanel(nullptr);
    // Whatever happened in the panel, whether the key changed may have too.
    if (keyChange_)
        keyChange_->recheck();
}

KavSafetyNumberPanel *KavChatPane::safetyPanel() const
{
    return verify_;
}

void KavChatPane::toggleSearch()
{
    if (search_)
        closeSearch();
    else
        openSearch();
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
    header_->setGeometry(int(hw.left()), int(hw.top()), width() - int(hw.left() + hw.right()),
                         header_->sizeHint().height());
    const int top = header_->geometry().bottom() + 1 + int(hw.bottom());
    const QMarginsF vw = KavLayout::chatViewportWrap();
    viewport_->setGeometry(int(vw.left()), top + int(vw.top()), width() - int(vw.left() + vw.right()),
                           height() - top - int(vw.top() + vw.bottom()));
}

bool KavChatPane::prepareFirstShowing(int step)
{
    // Painted off screen at the window's ratio, so that what the parts keep of a paint (their
    // pictures, the shared samples of shapes, the fonts' glyphs) is what their first paint on
    // screen finds.
    const qreal ratio = devicePixelRatioF();
    auto paintOffScreen = [ratio](QWidget *widget, const QRect &part, QWidget::RenderFlags flags) {
        if (part.isEmpty())
            return;
        QImage picture(part.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        widget->render(&picture, QPoint(), QRegion(part), flags);
    };
    const QWidget::RenderFlags whole = QWidget::DrawWindowBackground | QWidget::DrawChildren;
    switch (step) {
    case 0:
        // A stack sizes only the page it shows: this one takes its place's size now, so that
        // its first showing lays nothing out anew.
        if (parentWidget())
            resize(parentWidget()->size());
        ensurePolished();
        return true;
    case 1:
        paintOffScreen(header_, header_->rect(), whole);
        return true;
    case 2: {
        // The frame around the messages is drawn from one small sample for every size, and its
        // inside is a plain fill: a strip along its top, as deep as a corner, makes the sample.
        using V = KavViewportMetrics;
        const int corner = int(std::ceil(2 * (V::kRadius + V::kShadowBlur + V::kShadowDy + 2 * V::kBorder)));
        paintOffScreen(viewport_, QRect(0, 0, viewport_->width(), qMin(viewport_->height(), corner)),
                       QWidget::DrawWindowBackground);
        return true;
    }
    case 3:
        paintOffScreen(composer_, composer_->rect(), whole);
        return true;
    default:
        break;
    }
    // Then rows kept ahead in the list for the first rows to take, one a step, a few of each
    // kind: the first of a kind painted off screen (its text shaped, its bubble's shape and the
    // fonts' glyphs drawn).
    struct Sample {
        bool outgoing, groupStart, grouped, newest, day;
    };
    static constexpr Sample kSamples[] = {
        {false, true, false, false, true},
        {false, false, true, false, false},
        {true, true, false, false, false},
        {true, false, true, true, false},
    };
    constexpr int kPerKind = KavChatListMetrics::kRowsKeptAheadPerKind;
    constexpr int kRows = int(std::size(kSamples)) * kPerKind;
    const int row = step - 4;
    if (row < 0 || row >= kRows)
        return false;
    const Sample &kind = kSamples[row / kPerKind];
    KavMessageRowInputs in;
    in.message.localId = QStringLiteral("sample");
    in.message.body = kWarmSample;
    in.message.isOutgoing = kind.outgoing;
    in.message.timestamp = QDateTime::currentMSecsSinceEpoch();
    in.peerName = kWarmSample.left(1);
    in.groupStart = kind.groupStart;
    in.grouped = kind.grouped;
    in.isNewest = kind.newest;
    in.showDayDivider = kind.day;
    in.language = inputs_.language;
    in.nowMs = in.message.timestamp;
    KavMessageRowBase *kept = list_->view()->keepRowAhead(in);
    if (!kept)
        return false;
    if (row % kPerKind == 0)
        paintOffScreen(kept, kept->rect(), whole);
    return row + 1 < kRows;
}

void KavChatPane::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // One fill per piece of what needs drawing: a region of many small pieces (moving smileys)
    // filled at once costs far more.
    for (const QRect &r : event->region())
        p.fillRect(r, kav().paneHeaderBg);
}

} // namespace varnel::ui
