// The window's commands: the main and folder buttons, settings, closing,
// the notification-area icon, folding the list and dragging the window.
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWindow>

#include "app/package_paths.h"
#include "app/package_state.h"
#include "ui/exit_dialog.h"
#include "ui/gui_thread.h"
#include "ui/main_window.h"
#include "ui/picture_button.h"
#include "ui/settings_dialog.h"
#include "ui/skin_list_ctrl.h"
#include "ui/window_layout.h"

namespace {

constexpr char kNoSaveFolder[] = "下载位置不存在";
constexpr char kFolderRefused[] = "该位置无法存放安装包，请选择其他位置。";

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

// Counts nested controller calls so that a close asked for inside one only sets exitDeferred. When
// the outermost call returns and the count is back to zero, the deferred close runs here, first
// re-asserting user exit if OnTrayQuit asked for it.
void CpvhQuarrowlightUIDlg::RunControllerCall(const std::function<void()> &call)
{
    ++controllerCalls;
    call();
    --controllerCalls;
    if (controllerCalls == 0 && exitDeferred) {
        exitDeferred = false;
        if (deferredUserExit)
            controller->SetUserExit(true);
        DestroyWindow();
    }
}

void CpvhQuarrowlightUIDlg::OnStartClicked()
{
    AssertGuiThread();
    RunControllerCall([this] { controller->OnMainButton(); });
    // The call may have closed the window through a deferred exit, so the panel is touched only if
    // the window still stands. When space is short, the start button stays.
    if (!destroyed && !controller->IsSpaceShort()) {
        panel.pause.shown = true;
        panel.start.shown = false;
        ApplyPanel();
    }
}

void CpvhQuarrowlightUIDlg::OnMainButtonClicked()
{
    AssertGuiThread();
    RunControllerCall([this] { controller->OnMainButton(); });
}

void CpvhQuarrowlightUIDlg::OnFrontEndMessage(uint32_t message)
{
    AssertGuiThread();
    if (message == kInstallAfterCheckMessage && !destroyed)
        OnMainButtonClicked();
}

void CpvhQuarrowlightUIDlg::OnPortMappingNotice(uint32_t step, int32_t status)
{
    AssertGuiThread();
    // One queued before the window's end would reach a stopped report.
    if (!destroyed)
        controller->OnPortMappingNotice(step, status);
}

void CpvhQuarrowlightUIDlg::OnFolderClicked()
{
    AssertGuiThread();
    // In PACKAGE_BACK and PACKAGE_READY the folder button picks where the package goes; in every
    // other state it opens the folder already chosen.
    const uint32_t state = controller->State();
    if (state == PACKAGE_BACK || state == PACKAGE_READY)
        ChooseSaveFolder();
    else
        OpenSaveFolder();
}

// A refused folder leaves the old one in place and says so.
void CpvhQuarrowlightUIDlg::ChooseSaveFolder()
{
    // The shown path ends in the package folder's own name, and stripping it opens the picker at
    // its parent: "/data/" + kPackageFolderName starts at "/data". An empty choice means the
    // picker was cancelled.
    const std::string suffix = std::string("/") + kPackageFolderName;
    std::string start = savePathText;
    if (start.size() >= suffix.size() && start.compare(start.size() - suffix.size(), suffix.size(), suffix) == 0)
        start.resize(start.size() - suffix.size());
    const QString chosen = hooks.pickFolder(this, "请选择安装包存放目录:", Q(start));
    if (chosen.isEmpty())
        return;
    std::string path = chosen.toStdString();
    if (path.back() != '/')
        path += '/';
    path += kPackageFolderName;
    if (!controller->SetSaveFolder(path)) {
        ShowAsyncMessage(kFolderRefused, kMessageCaption);
        return;
    }
    // Read back from the controller rather than built from path, so the window shows what was
    // stored. A refusal above leaves the old text in place.
    savePathText = controller->GetSaveFolder();
    update(layout::kSavePath);
}

void CpvhQuarrowlightUIDlg::OpenSaveFolder()
{
    const uint32_t state = controller->State();
    const bool showsInstaller = state == PACKAGE_FINISHED || state == PACKAGE_MD5_CHECKING ||
                                state == PACKAGE_CHECK_RECOVER || state == PACKAGE_CHECK_FINISHED;
    if (showsInstaller) {
        const std::string installer = controller->GetInstallerPath();
        if (savePathText.empty() && !installer.empty()) {
            ShowAsyncMessage(kNoSaveFolder, kMessageCaption);
            return;
        }
        // The installer is selected only when it is really on disk; otherwise the folder opens
        // with nothing selected.
        const bool present = !installer.empty() && QFileInfo::exists(Q(installer));
        hooks.showInFileManager(Q(savePathText), present ? Q(installer) : QString());
        return;
    }
    if (savePathText.empty())
        ShowAsyncMessage(kNoSaveFolder, kMessageCaption);
    else
        hooks.showInFileManager(Q(savePathText), QString());
}

void CpvhQuarrowlightUIDlg::OnSettingsClicked()
{
    AssertGuiThread();
    // P2P comes from the controller, while the limit and the shutdown choice come from the
    // window's own copies.
    const TDownloadSettings current{limitInForce, shutdownWhenDone, controller->GetP2pEnabled()};
    CSettingsDlg dialog(
        current, [this](const std::string &text, const std::string &caption) { ShowAsyncMessage(text, caption); },
        this);
    // The window may be destroyed while the dialog runs, for example by a deferred exit, so
    // nothing is applied then. A cancel changes nothing either.
    if (hooks.runDialog(dialog) != QDialog::Accepted || destroyed)
        return;
    // Limit, then shutdown, then P2P: the order the dialog hands them over.
    const TDownloadSettings &chosen = dialog.Chosen();
    limitInForce = chosen.limitKBps;
    controller->ApplySpeedLimit(chosen.limitKBps);
    shutdownWhenDone = chosen.shutdownWhenDone;
    controller->SetShutdownWhenDone(chosen.shutdownWhenDone);
    controller->SetP2pEnabled(chosen.p2pEnabled);
}

void CpvhQuarrowlightUIDlg::OnCloseClicked()
{
    AssertGuiThread();
    // Only the two remembered answers skip the question. The dialog is made once, parented to the
    // window, and reused; its callback stores the answer through the controller.
    int choice = controller->ReadCloseSelection();
    if (choice != CExitWndSetDlg::kToTray && choice != CExitWndSetDlg::kExit) {
        if (exitDialog == nullptr)
            exitDialog = new CExitWndSetDlg([this](int answer) { controller->WriteCloseSelection(answer); }, this);
        exitDialog->Prepare();
        hooks.runDialog(*exitDialog);
        choice = exitDialog->Answer();
    }
    // Any answer other than the two leaves the window open.
    if (destroyed)
        return;
    if (choice == CExitWndSetDlg::kToTray)
        ToTray();
    else if (choice == CExitWndSetDlg::kExit)
        UserExit();
}

// Without a notification area the window only minimises, so it can always
// be found again.
void CpvhQuarrowlightUIDlg::ToTray()
{
    if (!hooks.trayAvailable()) {
        showMinimized();
        return;
    }
    tray->show();
    inTray = true;
    hide();
}

void CpvhQuarrowlightUIDlg::UserExit()
{
    // DestroyWindow may only defer while a controller call runs, so the flags are set first and
    // hold until the close happens.
    userExitAsked = true;
    controller->SetUserExit(true);
    DestroyWindow();
}

void CpvhQuarrowlightUIDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    AssertGuiThread();
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger)
        return;
    // Reopening from the tray withdraws any user exit recorded when the tray menu was shown.
    userExitAsked = false;
    controller->SetUserExit(false);
    BringForward();
}

void CpvhQuarrowlightUIDlg::BringForward()
{
    if (destroyed)
        return;
    tray->hide();
    inTray = false;
    showNormal();
    raise();
    activateWindow();
}

void CpvhQuarrowlightUIDlg::OnTrayMenuShown()
{
    // Opening the tray menu marks the exit as the user's in advance, so a Quit picked from it
    // exits at once. A Quit reached without it goes through the close question.
    userExitAsked = true;
    controller->SetUserExit(true);
}

void CpvhQuarrowlightUIDlg::OnTrayQuit()
{
    AssertGuiThread();
    if (!userExitAsked) {
        OnCloseClicked();
        return;
    }
    // Inside a controller call the window cannot go yet. RunControllerCall finishes the exit,
    // setting user exit again, once the count drops to zero.
    if (controllerCalls > 0) {
        // The box of a controller call is open: leave once the call is back.
        exitDeferred = true;
        deferredUserExit = true;
        return;
    }
    UserExit();
}

void CpvhQuarrowlightUIDlg::ShowAsyncMessage(const std::string &text, const std::string &caption)
{
    AssertGuiThread();
    // The box is not modal and show() returns at once, so callers carry on without waiting for it.
    QMessageBox *box = SkinnedMessageBox(this, Q(text), Q(caption));
    box->addButton("确定", QMessageBox::AcceptRole);
    box->setModal(false);
    box->show();
}

void CpvhQuarrowlightUIDlg::ShowModalMessage(const std::string &text, const std::string &caption)
{
    AssertGuiThread();
    hooks.showModal(this, Q(text), Q(caption));
}

bool CpvhQuarrowlightUIDlg::AskYesNo(const std::string &text, const std::string &caption)
{
    AssertGuiThread();
    return hooks.askYesNo(this, Q(text), Q(caption));
}

void CpvhQuarrowlightUIDlg::DestroyWindow()
{
    if (destroyed)
        return;
    // Repeat calls do nothing. A call made while a controller call runs only defers, and
    // RunControllerCall calls back here once that call ends.
    if (controllerCalls > 0) {
        exitDeferred = true;
        return;
    }
    // destroyed is set before the teardown, so re-entrant calls return at once. Destroyed is
    // emitted last, after the timers are stopped and the controller is told.
    destroyed = true;
    hide();
    pollTimer.stop();
    tickTimer.stop();
    tray->hide();
    controller->OnExit();
    emit Destroyed();
}

void CpvhQuarrowlightUIDlg::ToggleFold()
{
    folded = !folded;
    // Folding hides the list before shrinking and clipping to the folded outline. Unfolding drops
    // the mask and grows before the list is shown again.
    if (folded) {
        list->hide();
        setFixedSize(layout::kWidth, layout::kFoldedHeight);
        setMask(background.FoldedRegion());
    } else {
        setFixedSize(layout::kWidth, layout::kUnfoldedHeight);
        clearMask();
        list->show();
    }
    update();
}

void CpvhQuarrowlightUIDlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !layout::kCaption.contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager moves the window where it can; elsewhere (no
    // window manager, offscreen) the window follows the mouse itself.
    QWindow *handle = windowHandle();
    if (handle != nullptr && handle->startSystemMove())
        return;
    dragging = true;
    // The offset keeps the grab point under the cursor: a press at (500,300) with the window at
    // (450,280) gives (50,20), so the mouse at (600,400) moves the window to (550,380).
    dragOffset = event->globalPosition() - QPointF(pos());
}

void CpvhQuarrowlightUIDlg::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move((event->globalPosition() - dragOffset).toPoint());
    else
        QWidget::mouseMoveEvent(event);
}

void CpvhQuarrowlightUIDlg::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that ends a manual drag is used up, so it never also toggles the fold.
    if (dragging) {
        dragging = false;
        return;
    }
    if (event->button() == Qt::LeftButton && layout::kFoldTab.contains(event->position().toPoint())) {
        ToggleFold();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Neither Escape nor Enter closes the window.
void CpvhQuarrowlightUIDlg::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// A close from the window manager is the close button's action.
void CpvhQuarrowlightUIDlg::closeEvent(QCloseEvent *event)
{
    if (destroyed) {
        event->accept();
        return;
    }
    // Ignoring the event keeps the window open; OnCloseClicked then chooses between tray, exit or
    // nothing.
    event->ignore();
    OnCloseClicked();
}
