#pragma once
// The client's pictures, drawn rather than shipped: the logo (192 x 144),
// the new-article marker (14 x 14), an empty picture and the window icon.
#include <QIcon>
#include <QPixmap>

namespace talvo {
QPixmap LogoPixmap();
QPixmap NewMarkerPixmap();
QPixmap EmptyPixmap();
QIcon AppIcon();
}  // namespace talvo
