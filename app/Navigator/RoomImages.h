#pragma once

// The small pictures of the room windows, by their image names: "room_admin_star" (the
// administrator's star of a member row, 12 points square) and "icon-user" / "icon-user-disabled"
// (the head and shoulders beside a room's count of present members, 14 points square). An image
// of the application's resources with that name is used when there is one; otherwise the picture
// is drawn here, so the windows never show an empty place. Main thread only (pixmaps).

#include <QPixmap>
#include <QString>

namespace kivo {

// A null pixmap for a name that is none of the three.
QPixmap roomImage(const QString& name, qreal devicePixelRatio = 1.0);

} // namespace kivo
