/*
 * Turns the skin's colours and the start button's art into a Qt palette, font and style sheet for
 * dialogs, plus a separate sheet for the list header. ApplyDialogSkin combines the palette,
 * WindowFont and DialogStyleSheet. The sheet's button gradients are sampled from the art on each
 * call, so every call reads three images.
 */
#include "ui/dialog_skin.h"

#include <QImage>
#include <QPalette>
#include <QWidget>

#include "ui/skin_colours.h"
#include "ui/skin_ids.h"
#include "ui/skin_painter.h"
#include "ui/window_layout.h"

namespace {

QString Css(const QColor &colour)
{
    // HexRgb gives #rrggbb and drops any alpha.
    return colour.name(QColor::HexRgb);
}

// A face's gradient as the art paints it: its colour near the top and near
// the bottom, down the middle column.
QString FaceGradient(int id)
{
    const QImage face = CSkinPainter::Image(id);
    // Samples the middle column at a fifth and at four fifths of the height: for a 40-pixel-tall
    // face, that is rows 8 and 32.
    const int x = face.width() / 2;
    const QColor top = face.pixelColor(x, face.height() / 5);
    const QColor bottom = face.pixelColor(x, face.height() * 4 / 5);
    return QString("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)").arg(Css(top), Css(bottom));
}

} // namespace

QFont WindowFont()
{
    QFont font;
    // Families are tried in order, so the second is used where the first is missing.
    font.setFamilies({"微软雅黑", "WenQuanYi Micro Hei"});
    font.setPixelSize(layout::kFontPixels);
    return font;
}

QString DialogStyleSheet()
{
    const skin::TFaceIds &art = skin::kStartFaces;
    const QString text = Css(skin::kListText);
    const QString line = Css(skin::kSelectedLine);
    // Placeholders: %1 is the background, %2 the text, %3 the lines, %4 the edit field, %5 the
    // disabled text and %6 the button border; %7 to %9 are the normal, hover and pressed
    // gradients.
    return QString("QDialog, QMessageBox { background: %1; }"
                   "QLabel, QCheckBox, QRadioButton, QGroupBox { color: %2; }"
                   "QGroupBox { border: 1px solid %3; border-radius: 3px; margin-top: 9px; padding-top: 4px; }"
                   "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"
                   "QLineEdit { background: %4; color: %2; border: 1px solid %3; padding: 1px 3px; }"
                   "QLineEdit:disabled { color: %5; }"
                   "QPushButton { color: white; border: 1px solid %6; border-radius: 4px; background: %7;"
                   " min-width: 64px; min-height: 22px; padding: 0 8px; }"
                   "QPushButton:hover { background: %8; }"
                   "QPushButton:pressed { background: %9; }"
                   "QToolButton { border: 1px solid %3; background: %7; }"
                   "QToolButton:pressed { background: %9; }")
        .arg(Css(skin::kDialogBackground), text, line, Css(skin::kRowOdd), Css(skin::kRowSelected.lighter(130)),
             Css(skin::kRowSelected.darker(150)), FaceGradient(art.normal), FaceGradient(art.hover),
             FaceGradient(art.pressed));
}

void ApplyDialogSkin(QWidget &dialog)
{
    QPalette colours = dialog.palette();
    colours.setColor(QPalette::Window, skin::kDialogBackground);
    colours.setColor(QPalette::WindowText, skin::kListText);
    colours.setColor(QPalette::Base, skin::kRowOdd);
    colours.setColor(QPalette::Text, skin::kListText);
    colours.setColor(QPalette::ButtonText, Qt::white);
    colours.setColor(QPalette::Highlight, skin::kRowSelected);
    // The palette covers roles the style sheet has no rule for, such as Highlight.
    dialog.setPalette(colours);
    dialog.setFont(WindowFont());
    dialog.setStyleSheet(DialogStyleSheet());
}

QString HeaderStyleSheet()
{
    // %1 fills both the header's empty area and each section, so no other colour shows past the
    // last column.
    return QString("QHeaderView { background: %1; }"
                   "QHeaderView::section { background: %1; color: %2; border: none;"
                   " border-right: 1px solid %3; border-bottom: 1px solid %3; padding-left: 10px; }")
        .arg(Css(skin::kHeaderBackground), Css(skin::kListText), Css(skin::kRowEven));
}
