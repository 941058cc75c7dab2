#pragma once
// The desktop's pictures, painted at run time from the palette instead of shipped as a hundred
// icon files: the application's icon (the Varnel mark), the tray icon with its unread badge
// (0 to 99; 0 is the icon alone) and the taskbar badge (1 to 99). Counts outside 0..99 are
// clamped. Each QIcon carries every size of KavDesktopMetrics::kIconSizes.

#include "varnel/ui/kit/kav_colors.h"

#include <QIcon>
#include <QImage>

namespace varnel::ui {

QImage appIconImage(int size, const KavColors &colors);
QImage trayIconImage(int count, int size, const KavColors &colors);
// A transparent square at 0.
QImage taskbarBadgeImage(int count, int size, const KavColors &colors);

QIcon appIcon(const KavColors &colors);
QIcon trayIcon(int count, const KavColors &colors);
QIcon taskbarBadgeIcon(int count, const KavColors &colors);
// The application's icon with the taskbar badge over its lower right quarter, as a taskbar that
// shows window icons draws an overlay; the plain icon for 0.
QIcon unreadWindowIcon(int count, const KavColors &colors);

} // namespace varnel::ui
