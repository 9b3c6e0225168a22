#pragma once
#include <QIcon>
#include <QString>

namespace brv {

// A toolbar button's picture ":/icons/tool_<name>.svg" ("connect" shows
// "disconnected"); a painted square with the name's first letter stands in
// where there is no SVG or it cannot be drawn, so a button is never blank.
QIcon ToolbarPicture(const QString &name);

} // namespace brv
