/*
 * Builds three pictures of a conversation's sheets from fixed sample data and registers each under
 * a name. Each builder makes a KavGalleryBackdrop of the context's width, creates a KavOverlay on
 * it, opens one sheet on that overlay and returns the backdrop. The sessions, messages and safety
 * number come from small helpers here, so the same input gives the same sheet on each run.
 */
#include "varnel/ui/gallery/scenes/sheets/sheets_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/sheets/kav_forward_dialog.h"
#include "varnel/ui/sheets/kav_group_members.h"
#include "varnel/ui/sheets/kav_safety_number.h"

namespace varnel::ui {

namespace {

// Used twice: as the side width handed to the backdrop and as the x where the key-change banner
// starts. Both must use this one value, or the banner no longer lines up with the conversation
// side.
constexpr int kSideWidth = 260;
const QString kSampleNumber = QStringLiteral("05871 39204 77150 62338 90412 18876 45093 21764 88305 61427 09938 57216");

// Answers at once, so the picture shows the number.
class SampleSafetyNumbers final : public SafetyNumberSource {
public:
    QCoro::Task<std::optional<QString>> safetyNumberFor(QString) override { co_return kSampleNumber; }
    QCoro::Task<> verifyContact(QString) override { co_return; }
    // Answers true to agree with the key-change banner that the same scene shows behind the panel.
    QCoro::Task<bool> peerKeyChanged(QString) override { co_return true; }
};

ChatSession session(const QString &jid, const QString &name)
{
    ChatSession s;
    s.remoteJid = jid;
    // With an empty name displayName keeps its default, so the session has only its jid to go by.
    // The forward scene uses this for the own account.
    if (!name.isEmpty())
        s.displayName = name;
    return s;
}

ChatMessage sampleMessage(const QString &from, const QString &body)
{
    ChatMessage m;
    // All samples share one room, so they read as a single conversation; only the sender and the
    // body vary.
    m.chatJid = QStringLiteral("design@conference.varnel.example");
    m.fromJid = from;
    m.body = body;
    return m;
}

QWidget *buildSafetyNumberScene(const KavGalleryContext &ctx)
{
    auto *window = new KavGalleryBackdrop(ctx.width, kSideWidth);
    auto source = std::make_shared<SampleSafetyNumbers>();
    auto *banner = new KavKeyChangeBanner(QStringLiteral("Marta Kovalenko"), {}, {}, UiLanguage::English, window);
    // Placed by hand, as no layout manages it: it starts right of the side column and takes the
    // rest of the width. A context of 1280 gives 1020 pixels; one narrower than 260 gives 0
    // instead of a negative width.
    banner->setGeometry(kSideWidth, 0, qMax(0, ctx.width - kSideWidth), banner->sizeHint().height());
    auto *overlay = new KavOverlay(window);
    KavSafetyNumberInputs inputs;
    inputs.peerJid = QStringLiteral("marta@varnel.example");
    // The local pointer goes when this function returns, so the source lives on only through
    // copies of the shared pointer.
    inputs.source = source;
    openKavSafetyNumber(overlay, nullptr, inputs);
    return window;
}

QWidget *buildForwardScene(const KavGalleryContext &ctx)
{
    auto *window = new KavGalleryBackdrop(ctx.width, kSideWidth);
    auto *overlay = new KavOverlay(window);
    ChatMessage message = sampleMessage(
        QStringLiteral("marta@varnel.example"),
        QStringLiteral("The new onboarding flow is ready for review — I left notes on the second screen and a few "
                       "questions about the empty states. Could you take a look before Thursday?"));
    // The first target is the own account, with the same jid as the dialog's third argument and no
    // name. A room and two people follow, one of them with a name outside ASCII.
    QList<ChatSession> targets{session(QStringLiteral("me@varnel.example"), QString()),
                               session(QStringLiteral("design@conference.varnel.example"), QStringLiteral("Design")),
                               session(QStringLiteral("oleh@varnel.example"), QStringLiteral("Oleh Shevchuk")),
                               session(QStringLiteral("ines@varnel.example"), QStringLiteral("Inês Duarte"))};
    auto *dialog = new KavForwardTargetDialog(message, targets, QStringLiteral("me@varnel.example"));
    openKavForwardDialog(overlay, dialog);
    return window;
}

QWidget *buildGroupMembersScene(const KavGalleryContext &ctx)
{
    auto *window = new KavGalleryBackdrop(ctx.width, kSideWidth);
    auto *overlay = new KavOverlay(window);
    // The senders differ in form on purpose: three carry a resource after the slash, one has none
    // and begins with a capital. The own account is among them, which gives groupMemberJids a
    // sender equal to `own` apart from its resource.
    QList<ChatMessage> messages{sampleMessage(QStringLiteral("oleh@varnel.example/desk"), QStringLiteral("On it")),
                                sampleMessage(QStringLiteral("marta@varnel.example/phone"), QStringLiteral("Done")),
                                sampleMessage(QStringLiteral("Ines@varnel.example"), QStringLiteral("Thanks!")),
                                sampleMessage(QStringLiteral("me@varnel.example/laptop"), QStringLiteral("Great"))};
    const std::optional<QString> own = QStringLiteral("me@varnel.example");
    auto *sheet = new KavGroupMembersSheet(groupMemberJids(messages, own), own, QStringLiteral("Design"));
    openKavGroupMembers(overlay, sheet);
    return window;
}

} // namespace

// The builders are passed as plain functions, so no widget is made until the registry's user calls
// one.
void registerSheetsScenes(KavGalleryRegistry &registry)
{
    registry.add({"safety-number", "The safety-number panel over the key-change banner", buildSafetyNumberScene});
    registry.add(
        {"forward", "The forward dialog with a preview, the comment field and the targets", buildForwardScene});
    registry.add({"group-members", "The group members sheet", buildGroupMembersScene});
}

} // namespace varnel::ui
