#include "common_ui/toolbar_picture.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>

// The pictures live in a static library: pull them in explicitly, and from
// outside any namespace, as the resource system needs.
static void InitToolbarPictureResources() { Q_INIT_RESOURCE(icons); }

namespace brv {

QIcon ToolbarPicture(const QString &name) {
    static const bool loaded = (InitToolbarPictureResources(), true);
    (void)loaded;
    // The monitor's connect button starts out showing that no link stands;
    // it switches between its two pictures from then on.
    const QString picture = name == QLatin1String("connect") ? QStringLiteral("disconnected") : name;
    const QString file = QStringLiteral(":/icons/tool_%1.svg").arg(picture);
    // Asked only for a picture that is there, the SVG reader has nothing to
    // complain about on standard error.
    if (QFile::exists(file)) {
        QIcon icon(file);
        if (!icon.isNull() && !icon.pixmap(20, 20).isNull()) return icon;
    }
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
