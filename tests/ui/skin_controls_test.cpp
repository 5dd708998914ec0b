// The skinned button, list and scroll bar: images by state, the list's
// colours and stripes, one line per wheel notch, thumb placement and drag.
#include <QHeaderView>
#include <QScrollBar>

#include "tests/ui/qt_test_support.h"
#include "ui/dialog_skin.h"
#include "ui/picture_button.h"
#include "ui/skin_colours.h"
#include "ui/skin_ids.h"
#include "ui/skin_list_ctrl.h"
#include "ui/skin_verticle_scrollbar.h"

TEST(PictureButton, FacesByStateWithFallbackToNormal)
{
    QWidget parent;
    CPictureButton button(&parent);
    // Zero ids leave a face without an image of its own, and the button falls back to the normal
    // image, 198. The button takes a size of 85×32.
    button.SetBitmaps(198, 200, 0, 0, 0, true);
    EXPECT_EQ(button.size(), QSize(85, 32));
    EXPECT_EQ(button.CurrentBitmap(), 198);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.CurrentFace(), CPictureButton::Face::Hover);
    EXPECT_EQ(button.CurrentBitmap(), 198); // no hover image of its own

    // Pressing switches to the pressed face and its own image, 200.
    SendMouse(&button, QEvent::MouseButtonPress, QPoint(5, 5));
    EXPECT_EQ(button.CurrentFace(), CPictureButton::Face::Pressed);
    EXPECT_EQ(button.CurrentBitmap(), 200);
    SendMouse(&button, QEvent::MouseButtonRelease, QPoint(5, 5));

    // Disabled with no disabled image, the button again shows 198.
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentFace(), CPictureButton::Face::Disabled);
    EXPECT_EQ(button.CurrentBitmap(), 198);

    // Once the call supplies 201, the disabled face uses it. On enabling, 199 shows instead of
    // 198; the pointer that entered earlier has not left.
    button.SetBitmaps(198, 200, 199, 0, 201, false);
    EXPECT_EQ(button.CurrentBitmap(), 201);
    button.setEnabled(true);
    EXPECT_EQ(button.CurrentBitmap(), 199);
}

namespace {

// Column widths of 280 and 128 add up to the 408-pixel list width Fill sets. The 12-pixel font
// keeps row heights stable for the pixel checks.
struct ListFixture : ::testing::Test {
    ListFixture()
    {
        window.resize(420, 200);
        list = new CSkinListCtrl(&window);
        list->setColumnCount(2);
        list->header()->resizeSection(0, 280);
        list->header()->resizeSection(1, 128);
        QFont font = list->font();
        font.setPixelSize(12);
        list->setFont(font);
    }
    void Fill(int rows, int height)
    {
        for (int i = 0; i < rows; ++i) {
            auto *item = new QTreeWidgetItem(list, {QString("file%1.v").arg(i), "45.50%    "});
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
        // AttachScrollbar runs after the rows and geometry are in place. processEvents lets
        // showing and layout finish before any test reads pixels or scroll ranges.
        list->setGeometry(0, 0, 408, height);
        list->AttachScrollbar();
        window.show();
        QApplication::processEvents();
    }
    // Only the viewport is grabbed, so y=0 is the top of the first row, not of the header.
    QImage Shot() { return list->viewport()->grab().toImage(); }

    QWidget window;
    CSkinListCtrl *list = nullptr;
};

} // namespace

TEST_F(ListFixture, RowsAlternateStripesContinueAndSelectionShowsWithoutFocus)
{
    Fill(3, 200);
    list->clearFocus();
    list->setCurrentItem(list->topLevelItem(1));
    const QImage shot = Shot();
    const int row = list->RowHeight();
    // Row 0 is even and row 1 is selected. The selected row stays highlighted with the list
    // unfocused, and its last pixel row has the selected-line colour.
    EXPECT_EQ(shot.pixelColor(2, row / 2), skin::kRowEven);
    EXPECT_EQ(shot.pixelColor(2, row + row / 2), skin::kRowSelected);
    EXPECT_EQ(shot.pixelColor(2, 2 * row - 1), skin::kSelectedLine);
    EXPECT_EQ(shot.pixelColor(2, 2 * row + row / 2), skin::kRowEven);
    // Below the third row the stripes go on: the fourth is odd, the fifth even.
    EXPECT_EQ(shot.pixelColor(2, 3 * row + 3), skin::kRowOdd);
    // Below the last item the stripes step by kStripeHeight, starting from 3 × row.
    EXPECT_EQ(shot.pixelColor(2, 3 * row + skin::kStripeHeight + 3), skin::kRowEven);
    // Text ink in the list text colour, right-aligned in the status column.
    bool inkRight = false, inkLeft = false;
    for (int x = 290; x < 400; ++x) {
        for (int y = 0; y < row; ++y) {
            const QColor c = shot.pixelColor(x, y);
            // Pixels bright in red and green count as text ink. The status column starts at x=280,
            // and ink found only right of x=320 shows the text is right-aligned.
            if (c.red() > 150 && c.green() > 110) {
                (x > 320 ? inkRight : inkLeft) = true;
            }
        }
    }
    EXPECT_TRUE(inkRight);
    EXPECT_FALSE(inkLeft);
    KeepArtifact(shot, "list-rows");
}

TEST_F(ListFixture, ShortListHasNoThumbAndIgnoresTheWheel)
{
    // Six rows fit in 200 pixels, so the bar cannot scroll and the wheel leaves the value at 0.
    Fill(6, 200);
    EXPECT_FALSE(list->Scrollbar()->CanScroll());
    SendWheel(list->viewport(), false);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    const QImage bar = list->Scrollbar()->grab().toImage();
    // Equal colours at the top and bottom of the bar mean no thumb is drawn.
    EXPECT_EQ(bar.pixelColor(1, 1), bar.pixelColor(1, bar.height() - 2)); // track only
}

TEST_F(ListFixture, WheelMovesOneLinePerNotchAndTheThumbFollows)
{
    Fill(30, 120);
    CSkinVerticleScrollbar *bar = list->Scrollbar();
    ASSERT_TRUE(bar->CanScroll());
    EXPECT_EQ(bar->ThumbTop(), 0);
    SendWheel(list->viewport(), false);
    SendWheel(list->viewport(), false);
    // Two notches give 2 and one back gives 1, so each notch moves one item.
    EXPECT_EQ(list->verticalScrollBar()->value(), 2);
    SendWheel(list->viewport(), true);
    EXPECT_EQ(list->verticalScrollBar()->value(), 1);
    const int largest = list->verticalScrollBar()->maximum();
    // ThumbTop travels over height − 49 pixels while the value runs from 0 to maximum. At value 1
    // the thumb therefore sits at the truncated ratio.
    EXPECT_DOUBLE_EQ(bar->Ratio(), static_cast<double>(bar->height() - 49) / largest);
    EXPECT_EQ(bar->ThumbTop(), static_cast<int>(bar->Ratio()));
    list->verticalScrollBar()->setValue(largest);
    EXPECT_EQ(bar->ThumbTop(), bar->height() - 49);
}

TEST_F(ListFixture, DraggingTheThumbScrollsAndClicksBesideItPage)
{
    Fill(30, 160);
    CSkinVerticleScrollbar *bar = list->Scrollbar();
    ASSERT_TRUE(bar->CanScroll());
    const int largest = list->verticalScrollBar()->maximum();
    SendMouse(bar, QEvent::MouseButtonPress, QPoint(1, 10));
    // Dragging the thumb beyond the bar's end clamps it at height − 49 and the value at maximum.
    SendMouse(bar, QEvent::MouseMove, QPoint(1, bar->height())); // past the end
    EXPECT_EQ(bar->ThumbTop(), bar->height() - 49);
    EXPECT_EQ(list->verticalScrollBar()->value(), largest);
    SendMouse(bar, QEvent::MouseButtonRelease, QPoint(1, bar->height()));

    // A click above the thumb pages up by a screenful, not to the top.
    const int page = list->verticalScrollBar()->pageStep();
    // A click above the thumb lowers the value by one pageStep. A click below it raises the value
    // again, clamped at maximum.
    Click(bar, QPoint(1, 2));
    EXPECT_EQ(list->verticalScrollBar()->value(), largest - page);
    Click(bar, QPoint(1, bar->height() - 1));
    EXPECT_EQ(list->verticalScrollBar()->value(), largest);
}

// The header is the table's head in the list's own dark colours, not a
// white page; rows the list's height cannot show are reached by the bar.
TEST_F(ListFixture, HeaderWearsTheListsColoursAndEveryRowCanBeReached)
{
    // 78 pixels is the list height in the unfolded window.
    Fill(6, 78); // the unfolded window's list
    const QImage head = list->header()->grab().toImage();
    const QColor background = head.pixelColor(150, head.height() / 2);
    EXPECT_EQ(background, skin::kHeaderBackground);
    // Contrast ratios: under 1.6 against the even row colour and over 5 against white.
    EXPECT_LT(Contrast(background, skin::kRowEven), 1.6) << "the head belongs to the rows";
    EXPECT_GT(Contrast(background, Qt::white), 5.0);
    KeepArtifact(list->grab().toImage(), "list-header");

    int whole = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        whole += list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(i))) ? 1 : 0;
    // Only when some of the six rows are cut off must the bar be visible and able to scroll.
    // Scrolling to row 5 must then bring it fully into view.
    if (whole < 6) {
        EXPECT_TRUE(list->Scrollbar()->isVisible());
        EXPECT_TRUE(list->Scrollbar()->CanScroll()) << whole << " rows show; the bar must reach the rest";
        list->scrollToItem(list->topLevelItem(5));
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(5))));
    }
}
