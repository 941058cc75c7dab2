/*
 * Shows the version chip in six rows, each with a header strip and a caption naming the state.
 * Scene gives each row a VersionBadge with a FakeAppUpdater of its own, then brings some badges
 * into their state with synthetic pointer events and a signal from the updater. Events and signal
 * are delivered while the page is constructed, so the rows are set before it is shown.
 */
#include "varnel/ui/gallery/scenes/version/version_scenes.h"

#include "varnel/core/start/app_updater.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/version/version_badge.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

// Spacing of the scene page itself (not of the chip).
struct SceneMetrics {
    // Used once below each row and doubled between the strip and its caption, so 10 and 20 pixels.
    static constexpr int kGap = 10;
    static constexpr int kHeaderHeight = 44;
    static constexpr int kHeaderPaddingH = 14;
    static constexpr int kHeaderWidth = 300;
    static constexpr qreal kHeaderRadius = 10;
    static constexpr qreal kTitleSize = 15;
    static constexpr int kTitleWeight = KavWeight::bold;
    static constexpr qreal kCaptionSize = 12;
};
using S = SceneMetrics;

const QString kSceneName = QStringLiteral("version-badge");

// The format is fixed to plain text, as QLabel otherwise guesses and may read markup into it. The
// colour goes into the label's own palette, so it is the one in effect at the time of the call.
QLabel *plainLabel(const QString &text, const KavTextStyle &style, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A strip like the roster panel's header: the view title with the chip beside it.
class HeaderStrip final : public QWidget {
public:
    // Takes over the badge: adding it to the layout makes the strip its parent, which then deletes
    // it.
    explicit HeaderStrip(VersionBadge *badge)
    {
        kavRepaintOnThemeChange(this);
        setFixedSize(S::kHeaderWidth, S::kHeaderHeight);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(S::kHeaderPaddingH, 0, S::kHeaderPaddingH, 0);
        line->setSpacing(0);
        line->addWidget(plainLabel(QStringLiteral("Chats"),
                                   KavType::sansStyle({.size = S::kTitleSize, .weight = S::kTitleWeight}),
                                   kav().heading),
                        0, Qt::AlignVCenter);
        line->addWidget(badge, 0, Qt::AlignVCenter);
        // Takes up the rest of the line, so title and chip stay together at the left.
        line->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.bgSheet);
        // Moved in by half a pixel so that the 1-pixel border falls on whole pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), S::kHeaderRadius, S::kHeaderRadius);
    }
};

// The rows appear in the order of the addState calls. A badge is changed only after its row
// exists, through the pointer addState returns.
class Scene final : public KavGalleryPage {
public:
    explicit Scene(const KavGalleryContext &context) : KavGalleryPage(context, QStringLiteral("Version badge"))
    {
        const AppPackageInfo release{QStringLiteral("1.4.2"), {}};
        addState(QStringLiteral("Idle: the version, muted"), release);
        VersionBadge *hovered = addState(QStringLiteral("Pointer over it: filled, with a border"), release);
        // Stands in for a real pointer, which a picture does not have. No leave event follows, so
        // the badge stays hovered.
        QEnterEvent enter(QPointF(8, 4), QPointF(8, 4), QPointF(8, 4));
        QApplication::sendEvent(hovered, &enter);
        // The scene emits no answer on this row's updater, unlike in the next row, so the check
        // stays open.
        click(addState(QStringLiteral("Checking after a click: dimmed, clicks ignored"), release));
        FakeAppUpdater *answering = nullptr;
        VersionBadge *answered =
            addState(QStringLiteral("An answer came: the check mark for 2.5 s"), release, &answering);
        // The click has to come before the signal: it starts the check that the signal then
        // answers.
        click(answered);
        emit answering->updateNotAvailable();
        addState(QStringLiteral("With a build number"), {QStringLiteral("1.4.2"), QStringLiteral("318")});
        // An empty package info stands for the unknown version; the row itself is still built,
        // with the title alone in the strip.
        addState(QStringLiteral("Before the version is known: no chip"), {});
        body()->addStretch(1);
    }

private:
    // Builds one row and returns its badge for further events. Callers that must send an answer
    // pass `updaterOut` to get the row's updater; the pointer is good only as long as the badge,
    // which becomes its parent.
    VersionBadge *addState(const QString &text, const AppPackageInfo &info, FakeAppUpdater **updaterOut = nullptr)
    {
        // One for each row, so that an answer emitted for one badge does not reach the others.
        auto *updater = new FakeAppUpdater;
        if (updaterOut)
            *updaterOut = updater;
        // The info is captured by copy, since the badge may ask for it after the caller's
        // temporary is gone.
        auto *badge = new VersionBadge(*updater, [info] { return info; });
        // The chip's updater goes after the chip.
        updater->setParent(badge);
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(S::kGap * 2);
        line->addWidget(new HeaderStrip(badge), 0, Qt::AlignVCenter);
        line->addWidget(plainLabel(text, KavType::sansStyle({.size = S::kCaptionSize, .weight = KavWeight::semibold}),
                                   kav().textSecondary),
                        1, Qt::AlignVCenter);
        body()->addWidget(holder);
        body()->addSpacing(S::kGap);
        return badge;
    }

    // Sends a full left click straight to the badge, without the window system, so it works before
    // the page is visible.
    static void click(VersionBadge *badge)
    {
        // Two pixels inside the top right corner, by the badge's width at this moment. Press and
        // release share the point, so the release counts as over the badge.
        const QPointF at(badge->width() - 2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The button that changed is the left one, but none is held any more: Qt reports the
        // buttons as they are after a release.
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(badge, &press);
        QApplication::sendEvent(badge, &release);
    }
};

} // namespace

QWidget *buildVersionBadgeScene(const KavGalleryContext &context)
{
    return new Scene(context);
}

void registerVersionScenes(KavGalleryRegistry &registry)
{
    registry.add({kSceneName, QStringLiteral("The version chip's states beside the roster title"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildVersionBadgeScene(context); }});
}

} // namespace varnel::ui
