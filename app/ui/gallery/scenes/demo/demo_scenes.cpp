/*
 * Shows the demo workspace as a window of fixed size, with a list in the roster column and the
 * detail pane beside it. One builder serves both scenes: it opens a view, selects an entry if it
 * is given an id, and then places the two panes that the workspace hands out.
 */
#include "varnel/ui/gallery/scenes/demo/demo_scenes.h"

#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/demo/kav_workspace_detail.h"
#include "varnel/ui/demo/kav_workspace_list.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QHBoxLayout>
#include <QPainter>

namespace varnel::ui {

namespace {

constexpr int kSceneHeight = 640;

// The roster column's look behind a list: the sidebar gradient and its right edge.
class Column final : public QWidget {
public:
    explicit Column(QWidget *parent) : QWidget(parent)
    {
        setFixedWidth(KavRosterPanelMetrics::kWidth);
        // The colours are read from the theme at each paint, so a theme change needs no more than
        // a repaint.
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.fillRect(rect(), c.gradSidebar(rect()));
        // Drawn after the gradient, which covers the full width and would hide the edge.
        p.fillRect(QRect(width() - KavRosterPanelMetrics::kEdge, 0, KavRosterPanelMetrics::kEdge, height()),
                   c.sidebarEdge);
    }
};

QWidget *buildWorkspaceScene(const KavGalleryContext &ctx, KavShellView view, const QString &openId)
{
    auto *window = new QWidget;
    window->setFixedSize(ctx.width, kSceneHeight);
    auto *workspace = new KavDemoWorkspace(window);
    workspace->open(view, false);
    // Without an id the detail pane keeps whatever open() put there.
    if (!openId.isEmpty())
        workspace->select(openId);
    auto *column = new Column(window);
    auto *columnLayout = new QHBoxLayout(column);
    // The right margin keeps the list off the edge strip that Column paints.
    columnLayout->setContentsMargins(0, 0, KavRosterPanelMetrics::kEdge, 0);
    columnLayout->addWidget(workspace->list(view));
    auto *row = new QHBoxLayout(window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(column);
    // The column has a fixed width, so the stretch gives the detail pane all the rest.
    row->addWidget(workspace->detail(), 1);
    return window;
}

} // namespace

void registerDemoScenes(KavGalleryRegistry &registry)
{
    registry.add({"demo-mail", "The demo mail list beside an open message", [](const KavGalleryContext &ctx) {
                      return buildWorkspaceScene(ctx, KavShellView::mail, QString());
                  }});
    registry.add({"demo-contacts", "The demo contacts in their groups beside a contact's card",
                  [](const KavGalleryContext &ctx) {
                      return buildWorkspaceScene(ctx, KavShellView::contacts, QStringLiteral("p2"));
                  }});
}

} // namespace varnel::ui
