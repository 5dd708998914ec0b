// The settings and close dialogs as the window runs them: the limit's
// range, the hidden P2P box, and remembered or one-off close answers.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "tests/ui/window_fixture.h"
#include "ui/dialog_skin.h"
#include "ui/exit_dialog.h"
#include "ui/picture_button.h"
#include "ui/settings_dialog.h"
#include "ui/skin_colours.h"
#include "ui/skin_ids.h"
#include "ui/skin_painter.h"

namespace {

// Opens the settings, lets edit change them, presses "设置" and returns
// the dialog's result.
std::function<int(QDialog &)> Settings(std::function<void(CSettingsDlg &)> edit)
{
    // Runs as the fixture's dialog script: it receives the dialog the window opens, and its return
    // value stands for that dialog's result.
    return [edit](QDialog &dialog) {
        // A reference dynamic_cast throws std::bad_cast if the window opened some other dialog, so
        // the wrong dialog fails the test instead of being edited.
        auto &settings = dynamic_cast<CSettingsDlg &>(dialog);
        edit(settings);
        // result() is read only after the click, so the window sees whatever the click decided,
        // including the case where an out-of-range value is refused.
        settings.ApplyButton()->click();
        return dialog.result();
    };
}

} // namespace

TEST_F(WindowTest, SettingsLimitRangeAndRemoval)
{
    Open();
    // These are the defaults on a first open. The limit is off and its field is disabled with the
    // no-limit text. Checking the box enables the field and fills in 200, which applying then
    // stores.
    dialogScript = Settings([](CSettingsDlg &dialog) {
        EXPECT_FALSE(dialog.LimitBox()->isChecked());
        EXPECT_FALSE(dialog.LimitField()->isEnabled());
        EXPECT_EQ(dialog.LimitField()->text(), "无限制");
        // isVisibleTo(&dialog) asks whether the box would show with the dialog, so it holds
        // whether or not the dialog itself is on screen.
        EXPECT_FALSE(dialog.P2pBox()->isVisibleTo(&dialog));
        dialog.LimitBox()->setChecked(true);
        EXPECT_TRUE(dialog.LimitField()->isEnabled());
        EXPECT_EQ(dialog.LimitField()->text(), "200");
    });
    window->OnSettingsClicked();
    EXPECT_EQ(window->Controller().GetSpeedLimit(), 200);

    // This covers two values below 10 and two above 30000, one of them eight digits long. Each
    // value is refused, the stored 200 stays, and one message box is raised per value.
    for (const char *outside : {"5", "30001", "9", "99999999"}) {
        dialogScript = Settings([outside](CSettingsDlg &dialog) { dialog.LimitField()->setText(outside); });
        window->OnSettingsClicked();
        EXPECT_EQ(window->Controller().GetSpeedLimit(), 200) << outside;
    }
    // The count is 4 because each of the loop's four refused values adds one copy of the range
    // message.
    EXPECT_EQ(Boxes().count("您设置的速度不在允许范围内[10KB/s - 30000KB/s]，请重新设置限速！"), 4);

    // Both bounds of the range, 10 and 30000, are accepted, so the range is inclusive at each end.
    for (int edge : {10, 30000}) {
        dialogScript = Settings([edge](CSettingsDlg &dialog) {
            // Because a limit is in force, reopening shows the box already checked and the field
            // filled.
            EXPECT_TRUE(dialog.LimitBox()->isChecked()); // the limit in force comes back
            dialog.LimitField()->setText(QString::number(edge));
        });
        window->OnSettingsClicked();
        EXPECT_EQ(window->Controller().GetSpeedLimit(), edge);
    }
    dialogScript = Settings([](CSettingsDlg &dialog) {
        // The field comes back with the last accepted value, 30000. Unchecking the box then stores
        // 0, the value read back for no limit.
        EXPECT_EQ(dialog.LimitField()->text(), "30000");
        dialog.LimitBox()->setChecked(false);
    });
    window->OnSettingsClicked();
    EXPECT_EQ(window->Controller().GetSpeedLimit(), 0);

    // "取消" changes nothing.
    dialogScript = [](QDialog &dialog) {
        auto &settings = dynamic_cast<CSettingsDlg &>(dialog);
        settings.LimitBox()->setChecked(true);
        settings.CancelButton()->click();
        return dialog.result();
    };
    window->OnSettingsClicked();
    EXPECT_EQ(window->Controller().GetSpeedLimit(), 0);
}

TEST_F(WindowTest, SettingsKeepThePeerSwitchInForceAndSetShutdown)
{
    Open();
    // The P2P switch is changed outside the dialog, whose P2P box stays hidden. Applying must
    // leave that switch as it is while the shutdown choice is stored.
    window->Controller().SetP2pEnabled(false); // as the resource list may
    dialogScript = Settings([](CSettingsDlg &dialog) { dialog.ShutdownBox()->setChecked(true); });
    window->OnSettingsClicked();
    EXPECT_FALSE(window->Controller().GetP2pEnabled());
    EXPECT_TRUE(window->Controller().GetShutdownWhenDone());
    // This turns P2P back on. The reopened dialog shows the stored shutdown choice, and applying
    // again keeps the switch on, so the dialog preserves either value of it.
    window->Controller().SetP2pEnabled(true);
    dialogScript = Settings([](CSettingsDlg &dialog) { EXPECT_TRUE(dialog.ShutdownBox()->isChecked()); });
    window->OnSettingsClicked();
    EXPECT_TRUE(window->Controller().GetP2pEnabled());
}

TEST_F(WindowTest, CloseDialogAnswersOnceOrForGood)
{
    Open();
    // Closed by its title bar before any answer: nothing happens.
    dialogScript = [](QDialog &dialog) {
        auto &close = dynamic_cast<CExitWndSetDlg &>(dialog);
        EXPECT_TRUE(close.TrayChoice()->isChecked());
        return int(QDialog::Rejected);
    };
    ClickButton(window->CloseButton());
    EXPECT_FALSE(window->InTray());
    EXPECT_FALSE(window->IsDestroyed());

    // Tray once, not remembered; the title bar then reuses that answer.
    dialogScript = [](QDialog &dialog) {
        dynamic_cast<CExitWndSetDlg &>(dialog).OkButton()->click();
        return dialog.result();
    };
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->InTray());
    // A reading of zero or less means no remembered close choice was stored.
    EXPECT_LE(window->Controller().ReadCloseSelection(), 0); // nothing stored
    // After a tray click, a close whose dialog returns Rejected still puts the window in the tray:
    // within this run the one-off answer stands.
    window->OnTrayActivated(QSystemTrayIcon::Trigger);
    dialogScript = [](QDialog &) { return int(QDialog::Rejected); };
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->InTray());
    window->OnTrayActivated(QSystemTrayIcon::DoubleClick);

    // Exit, remembered: this close exits, and so does the next run's.
    dialogScript = [](QDialog &dialog) {
        auto &close = dynamic_cast<CExitWndSetDlg &>(dialog);
        close.ExitChoice()->setChecked(true);
        close.RememberBox()->setChecked(true);
        close.OkButton()->click();
        return dialog.result();
    };
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->IsDestroyed());
    // Open() again stands for the next run. Since the run count does not change, that close exits
    // from the stored choice without showing a dialog.
    const int runs = dialogRuns;
    Open();
    ClickButton(window->CloseButton());
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_EQ(dialogRuns, runs);
}

namespace {

// Shows a dialog, keeps its picture and checks the skin's background, text
// font and a button drawn in the main button's colours.
void ExpectSkinned(QWidget &dialog, QAbstractButton *button, const char *name)
{
    // processEvents lets the show lay out and paint the dialog before grab() takes its picture.
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    KeepArtifact(shot, QString("dialog-") + name);
    // The pixel at (3,3), near the top-left corner, must be close in colour to the skin's dialog
    // background.
    EXPECT_LT(Contrast(shot.pixelColor(3, 3), skin::kDialogBackground), 1.1) << name << ": not a light-grey page";
    EXPECT_EQ(dialog.font().pixelSize(), 12) << name;
    const QImage art = CSkinPainter::Image(skin::kStartFaces.normal);
    const QColor artMiddle = art.pixelColor(art.width() / 2, art.height() / 2);
    // The sample is taken 4 pixels in from the button's left edge, half its height down, and
    // mapped into dialog coordinates to index the shot. It is compared with the middle pixel of
    // the start button's normal face image.
    const QPoint centre = button->mapTo(&dialog, QPoint(4, button->height() / 2));
    EXPECT_LT(Contrast(shot.pixelColor(centre), artMiddle), 1.6) << name << ": the button takes the art's colours";
    dialog.hide();
}

} // namespace

TEST_F(WindowTest, DialogsWearTheWindowsSkin)
{
    Open();
    CSettingsDlg settings({300, false, true}, [](const std::string &, const std::string &) {}, window.get());
    ExpectSkinned(settings, settings.ApplyButton(), "settings");
    // The arrows sit against the field, one above the other, its height.
    const QRect field = settings.LimitField()->geometry();
    const QRect up = settings.UpArrow()->geometry();
    const QRect down = settings.DownArrow()->geometry();
    // QRect::right() is left+width-1, so the +1 means the arrows touch the field with no gap. The
    // four checks make the two arrows stack exactly over the field's height.
    EXPECT_EQ(up.left(), field.right() + 1);
    EXPECT_EQ(up.top(), field.top());
    EXPECT_EQ(down.top(), up.bottom() + 1);
    EXPECT_EQ(down.bottom(), field.bottom());

    CExitWndSetDlg closing([](int) {}, window.get());
    // findChild returns the first QPushButton child it finds, which is the button checked here.
    ExpectSkinned(closing, closing.findChild<QPushButton *>(), "close");

    QAbstractButton *yes = nullptr;
    // QuestionBox hands the yes button back through the reference argument, and the unique_ptr
    // owns the returned box.
    std::unique_ptr<QMessageBox> question(QuestionBox(window.get(), "是否验证安装文件的正确性？", kMessageCaption, yes));
    ExpectSkinned(*question, yes, "question");
}
