/*
 * Registers a gallery picture of the new-chat dialog with a query typed and its hits showing. The
 * scene builds the real dialog over a painted window and gives it a fixed directory and a clock
 * without delay. The whole search therefore runs while the scene is being built, and the picture
 * needs no waiting.
 */
#include "varnel/ui/newchat/newchat_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/newchat/kav_new_chat_dialog.h"

#include <QLineEdit>
#include <QPainter>

namespace varnel::ui {

namespace {

// The window behind the dialog: a side list and a few bubbles, quiet under the scrim.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(int width)
    {
        setFixedSize(width, kHeight);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        constexpr int kSide = 260;
        constexpr int kRow = 58;
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.appBg);
        // The side list takes a third of a narrow window and at most 260: a width of 600 gives
        // 200, a width of 900 gives 260.
        const int side = std::min(kSide, width() / 3);
        p.fillRect(QRect(0, 0, side, height()), c.bgMuted);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        // A row is drawn only if it fits whole. At a height of 560 that makes nine rows, the last
        // one starting at 480.
        for (int y = 16; y + kRow < height(); y += kRow) {
            p.drawEllipse(QRectF(14, y, 34, 34));
            p.drawRoundedRect(QRectF(58, y + 5, side - 84, 8), 4, 4);
            p.drawRoundedRect(QRectF(58, y + 21, (side - 84) * 0.6, 6), 3, 3);
        }
        for (int i = 0, y = 28; y + 40 < height(); ++i, y += 56) {
            // Even bubbles stand on the left and are wider, odd ones on the right. With a width of
            // 960 the area beside the list is 700, so they are 350 and 245 wide.
            const qreal w = (width() - side) * (i % 2 ? 0.35 : 0.5);
            const qreal x = i % 2 ? width() - 24 - w : side + 24;
            p.setBrush(i % 2 ? c.selectedBg : c.bubbleInBg);
            p.drawRoundedRect(QRectF(x, y, w, 38), 14, 14);
        }
    }

private:
    static constexpr int kHeight = 560;
};

// Timers that fire as they are started, so the picture shows the search's answer at once.
class ImmediateClock final : public sorvo::Clock {
public:
    qint64 nowMs() const override { return sorvo::Clock::system().nowMs(); }
    std::chrono::milliseconds steadyNow() const override { return sorvo::Clock::system().steadyNow(); }
    std::unique_ptr<sorvo::Timer> createTimer() override { return std::make_unique<Shot>(); }

private:
    class Shot final : public sorvo::Timer {
    public:
        // The callback runs inside start(), so nothing is ever pending and there is nothing to
        // cancel.
        void start(std::chrono::milliseconds, std::function<void()> callback) override { callback(); }
        void cancel() override {}
        bool isPending() const override { return false; }
    };
};

// Gives the same hits for whatever is asked, and completes without waiting.
QCoro::Task<QList<SearchResult>> sampleDirectory(QString)
{
    QList<SearchResult> hits;
    hits.append(SearchResult{QStringLiteral("marta.kovalenko@varnel.example"), QStringLiteral("Marta Kovalenko")});
    hits.append(SearchResult{QStringLiteral("mark@varnel.example"), QStringLiteral("Mark Ostrowski")});
    // The empty name shows how a row looks when it has only an address.
    hits.append(SearchResult{QStringLiteral("marina@varnel.example"), QString()});
    co_return hits;
}

QWidget *buildNewChatScene(const KavGalleryContext &ctx)
{
    static ImmediateClock clock;
    auto *window = new Backdrop(ctx.width);
    auto *overlay = new KavOverlay(window);
    auto *dialog = new KavNewChatDialog(sampleDirectory, QStringLiteral("varnel.example"), UiLanguage::English, clock);
    // Three characters are enough for a search, and with this clock setText() returns with the
    // hits already in place. The dialog is thus opened at its final height.
    dialog->field()->setText(QStringLiteral("mar"));
    openKavNewChatDialog(overlay, dialog);
    return window;
}

} // namespace

void registerNewChatScenes(KavGalleryRegistry &registry)
{
    registry.add({"new-chat", "The new-chat dialog with a query and its directory hits", buildNewChatScene});
}

} // namespace varnel::ui
