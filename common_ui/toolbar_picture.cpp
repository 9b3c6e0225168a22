#include "common_ui/toolbar_picture.h"

#include <QPainter>
#include <QPixmap>

// The pictures live in a static library: pull them in explicitly, and from
// outside any namespace, as the resource system needs.
static void InitToolbarPictureResources() { Q_INIT_RESOURCE(icons); }

namespace brv {

QIcon ToolbarPicture(const QString &name) {
    static const bool loaded = (InitToolbarPictureResources(), true);
    (void)loaded;
    QIcon icon(QStringLiteral(":/icons/tool_%1.svg").arg(name));
    if (!icon.isNull() && !icon.pixmap(20, 20).isNull()) return icon;
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x4b, 0x55, 0x63));
    p.setBrush(QColor(0xe9, 0xee, 0xf5));
    p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 2, 2);
    p.drawText(QRectF(2.5, 2.5, 15, 15), Qt::AlignCenter, name.left(1).toUpper());
    p.end();
    return QIcon(pm);
}

} // namespace brv
