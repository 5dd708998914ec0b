#pragma once
// The window's look for its dialogs and message boxes, and for the list's
// header: the skin's dark palette and text colour, the window's font, and
// buttons coloured from the main button's art.
#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace skin {

// The dialogs' background: the colour of the window's lower panel.
inline const QColor kDialogBackground(52, 38, 36);
// The list header's sections: a shade above the rows, so it reads as the
// table's head, not as a page of its own.
inline const QColor kHeaderBackground(88, 64, 58);

} // namespace skin

// The window's text font: 12-pixel Microsoft YaHei or WenQuanYi Micro Hei.
QFont WindowFont();
// The style sheet of a skinned dialog (its buttons take the art's colours).
QString DialogStyleSheet();
// Gives a dialog or message box the window's palette, font and buttons.
void ApplyDialogSkin(QWidget &dialog);
// The style sheet of the list's header.
QString HeaderStyleSheet();
