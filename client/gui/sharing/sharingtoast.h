#pragma once
// The notice of the sharing dialogs: a coloured label at the bottom right of the screen under
// the mouse cursor, gone after a few seconds. Its window is named "shareToast".
#include <QColor>
#include <QString>

class QWidget;

namespace sharing_toast {

constexpr int lifeMs = 3000;
inline const QColor success() { return QColor(0xDF, 0xF2, 0xBF); }
inline const QColor failure() { return QColor(0xFF, 0xBA, 0xBA); }

// Shows the text on a label of that background and returns its window, which deletes itself
// when its life (a single-shot timer child of the window) ends. GUI thread only.
QWidget* show(const QString& text, const QColor& colour);

}  // namespace sharing_toast
