#pragma once

// The application's images by resource name ("launcher_home", "launcher_home_hover"): found in the
// folders of the Qt search path "images" (the application's resources ":/images" and the kit's
// ":/UIKit/images" unless the application names others), as the name itself or with ".png" or
// ".svg" added. A name that finds no image gives a null pixmap. Main thread only (pixmaps need the
// application).

#include <QPixmap>
#include <QString>

namespace kivo {

QPixmap applicationImage(const QString& name);

} // namespace kivo
