/*
 * Draws a skinned vertical scrollbar for a list view and keeps it in step with the view's own
 * hidden scrollbar, which holds the real position. UpdateThumb maps the view's value to a thumb
 * position. Dragging the thumb maps back the other way, and a click on the track pages the view.
 * While a drag is on, UpdateThumb leaves the thumb where the mouse put it.
 */
#include "ui/skin_verticle_scrollbar.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "ui/skin_ids.h"
#include "ui/skin_painter.h"

CSkinVerticleScrollbar::CSkinVerticleScrollbar(QAbstractItemView *list, QWidget *parent)
    : QWidget(parent), list(list)
{
    setFixedWidth(kWidth);
}

bool CSkinVerticleScrollbar::CanScroll() const
{
    return list->verticalScrollBar()->maximum() > 0;
}

double CSkinVerticleScrollbar::Ratio() const
{
    const int largest = list->verticalScrollBar()->maximum();
    return largest > 0 ? static_cast<double>(height() - kThumbHeight) / largest : 0.0;
}

int CSkinVerticleScrollbar::LowestThumbTop() const
{
    return std::max(0, height() - kThumbHeight);
}

bool CSkinVerticleScrollbar::OnThumb(int y) const
{
    return CanScroll() && y >= thumbTop && y < thumbTop + kThumbHeight;
}

void CSkinVerticleScrollbar::UpdateThumb()
{
    if (!dragging) {
        // In whole numbers: at the last line the thumb reaches the bottom
        // exactly, whatever the height and line count.
        const int largest = list->verticalScrollBar()->maximum();
        // With 80 pixels of travel and a maximum of 10, value 5 puts the thumb at 40 and value 10
        // puts it at 80.
        const int64_t top =
            largest > 0 ? int64_t{LowestThumbTop()} * list->verticalScrollBar()->value() / largest : 0;
        thumbTop = static_cast<int>(std::clamp<int64_t>(top, 0, LowestThumbTop()));
    }
    update();
}

void CSkinVerticleScrollbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal dpr = painter.device()->devicePixelRatioF();
    painter.drawImage(rect(), CSkinPainter::Image(skin::kScrollTrack, dpr));
    if (CanScroll())
        painter.drawImage(QPoint(0, thumbTop), CSkinPainter::Image(skin::kScrollThumb, dpr));
}

void CSkinVerticleScrollbar::mousePressEvent(QMouseEvent *event)
{
    dragging = event->button() == Qt::LeftButton && OnThumb(event->position().toPoint().y());
}

// The thumb follows the mouse by its middle and the list follows the thumb,
// a whole row at a time.
void CSkinVerticleScrollbar::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    const double ratio = Ratio();
    if (ratio <= 0)
        return;
    thumbTop = std::clamp(event->position().toPoint().y() - kThumbHeight / 2, 0, LowestThumbTop());
    QScrollBar *bar = list->verticalScrollBar();
    // The inverse map, with ratio as pixels per row: at ratio 8, thumbTop 80 gives 81/8, truncated
    // to row 10, and thumbTop 0 gives row 0.
    bar->setValue(static_cast<int>((thumbTop + 1) / ratio));
    update();
}

void CSkinVerticleScrollbar::mouseReleaseEvent(QMouseEvent *event)
{
    const int y = event->position().toPoint().y();
    // A release off the thumb that did not start a drag pages up or down towards the click.
    if (!dragging && CanScroll() && !OnThumb(y)) {
        list->verticalScrollBar()->triggerAction(y < thumbTop ? QAbstractSlider::SliderPageStepSub
                                                              : QAbstractSlider::SliderPageStepAdd);
    }
    dragging = false;
    UpdateThumb();
}
