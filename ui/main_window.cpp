/*
 * Implements the downloader window. The constructor builds the buttons, file list and tray icon
 * and sets up two timers; Initialise starts the controller and then the timers. The poll timer
 * reads state and progress into snapshot and, on a change, lets ApplyPackageState choose the
 * buttons, which ApplyPanel then shows. The tick timer advances the controller once a second and
 * refreshes the speed text. RefreshTexts rebuilds the texts and the list's status column from the
 * controller, and paintEvent draws only the background, snapshot and the texts kept in fields.
 */
#include "ui/main_window.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

#include "app/package_state.h"
#include "ui/dialog_skin.h"
#include "ui/exit_dialog.h"
#include "ui/gui_thread.h"
#include "ui/picture_button.h"
#include "ui/skin_ids.h"
#include "ui/skin_list_ctrl.h"
#include "ui/skin_painter.h"
#include "ui/window_front_end.h"
#include "ui/window_layout.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kTickMs = 1000;

const QColor kWhite(255, 255, 255);
const QColor kPlainText(214, 187, 170);
const QColor kPathText(204, 51, 0);
const QColor kWarningText(255, 196, 120);
const QColor kStatusShade(0, 0, 0, 150);

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

bool IsCheckState(uint32_t state)
{
    // Relies on the order of the state values: every state from MD5 checking through installing,
    // both ends included, shows the verification bar.
    return state >= PACKAGE_MD5_CHECKING && state <= PACKAGE_INSTALLING;
}

// The port mapping's notices come from its workers; the front-end queues
// them to this window's thread, where the controller's other calls run.
TControllerServices WithNoticesThrough(const TControllerServices &services, IPortMappingSink &frontEnd)
{
    // Copies all services and replaces only the notice sink.
    TControllerServices routed = services;
    routed.portMappingNotices = &frontEnd;
    return routed;
}

} // namespace

CpvhQuarrowlightUIDlg::CpvhQuarrowlightUIDlg(const PackageManifest &manifest, const TControllerServices &services,
                                             CWindowFrontEnd &frontEnd, TDesktopHooks hooks, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint), manifest(manifest),
      frontEnd(frontEnd), hooks(std::move(hooks)),
      controller(std::make_unique<CPackageController>(manifest, WithNoticesThrough(services, frontEnd))),
      background(this->hooks.backgroundFolder)
{
    // Paired with Detach in the destructor, which runs after DestroyWindow.
    frontEnd.Attach(this);
    // The window starts folded: it is fixed at the folded height, with the list hidden.
    setFixedSize(layout::kWidth, layout::kFoldedHeight);
    setWindowIcon(CSkinPainter::Emblem());
    textFont = WindowFont();
    setFont(textFont);
    CreateButtons();
    CreateList();
    CreateTray();
    // The timers are only configured here; Initialise starts them once the controller has started
    // up.
    pollTimer.setInterval(kPollMs);
    tickTimer.setInterval(kTickMs);
    pollTimer.setTimerType(Qt::PreciseTimer);
    tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer, &QTimer::timeout, this, &CpvhQuarrowlightUIDlg::OnPollTimer);
    connect(&tickTimer, &QTimer::timeout, this, &CpvhQuarrowlightUIDlg::OnTickTimer);
}

CpvhQuarrowlightUIDlg::~CpvhQuarrowlightUIDlg()
{
    DestroyWindow();
    frontEnd.Detach(this);
}

void CpvhQuarrowlightUIDlg::CreateButtons()
{
    auto make = [this](const skin::TFaceIds &ids, const QRect &place, const char *label) {
        auto *button = new CPictureButton(this);
        button->move(place.topLeft());
        button->SetBitmaps(ids.normal, ids.pressed, ids.hover, 0, ids.disabled, true);
        button->setText(label);
        button->setFont(textFont);
        return button;
    };
    // The four main buttons share one place, and ApplyPanel shows only those the panel marks as
    // shown.
    startButton = make(skin::kStartFaces, layout::kMainButton, "开始下载");
    pauseButton = make(skin::kPauseFaces, layout::kMainButton, "暂停下载");
    resumeButton = make(skin::kContinueFaces, layout::kMainButton, "继续下载");
    installButton = make(skin::kInstallFaces, layout::kMainButton, "开始安装");
    settingsButton = make(skin::kSettingsFaces, layout::kSettingsButton, "");
    minimiseButton = make(skin::kMinimiseFaces, layout::kMinimiseButton, "");
    closeButton = make(skin::kCloseFaces, layout::kCloseButton, "");
    // The two folder buttons also share a place and faces; the panel picks which one shows.
    changeFolderButton = make(skin::kFolderFaces, layout::kFolderButton, "");
    openFolderButton = make(skin::kFolderFaces, layout::kFolderButton, "");
    // The main buttons' corners are cut like the window's.
    for (CPictureButton *button : {startButton, pauseButton, resumeButton, installButton}) {
        const QImage face = CSkinPainter::Image(button->CurrentBitmap());
        button->setMask(RegionWithoutKey(face, skin::kKeyColour, 0, face.height() - 1));
    }
    ApplyPanel();
    connect(startButton, &QAbstractButton::clicked, this, &CpvhQuarrowlightUIDlg::OnStartClicked);
    for (CPictureButton *button : {pauseButton, resumeButton, installButton})
        connect(button, &QAbstractButton::clicked, this, &CpvhQuarrowlightUIDlg::OnMainButtonClicked);
    for (CPictureButton *button : {changeFolderButton, openFolderButton})
        connect(button, &QAbstractButton::clicked, this, &CpvhQuarrowlightUIDlg::OnFolderClicked);
    connect(settingsButton, &QAbstractButton::clicked, this, &CpvhQuarrowlightUIDlg::OnSettingsClicked);
    connect(minimiseButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(closeButton, &QAbstractButton::clicked, this, &CpvhQuarrowlightUIDlg::OnCloseClicked);
}

void CpvhQuarrowlightUIDlg::CreateList()
{
    list = new CSkinListCtrl(this);
    list->setFont(textFont);
    list->setColumnCount(2);
    list->setHeaderLabels({"文件名", "状态"});
    list->header()->resizeSection(0, 280);
    list->header()->resizeSection(1, 128);
    list->setGeometry(layout::kList);
    // One row per package file, in file index order; RefreshTexts later fills column 1 by the same
    // index.
    for (int i = 0; i < kPackageFileCount; ++i) {
        auto *row = new QTreeWidgetItem(list);
        row->setText(0, Q(controller->GetFileText(i)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->AttachScrollbar();
    list->hide();
}

void CpvhQuarrowlightUIDlg::CreateTray()
{
    tray = new QSystemTrayIcon(CSkinPainter::Emblem(), this);
    tray->setToolTip(kMessageCaption);
    trayMenu = new QMenu(this);
    connect(trayMenu->addAction("退出(&X)"), &QAction::triggered, this, &CpvhQuarrowlightUIDlg::OnTrayQuit);
    connect(trayMenu, &QMenu::aboutToShow, this, &CpvhQuarrowlightUIDlg::OnTrayMenuShown);
    tray->setContextMenu(trayMenu);
    connect(tray, &QSystemTrayIcon::activated, this, &CpvhQuarrowlightUIDlg::OnTrayActivated);
}

bool CpvhQuarrowlightUIDlg::Initialise(const std::string &saveDir, const TExpiryCheck &expired)
{
    AssertGuiThread();
    controller->SetShutdownWhenDone(false);
    // Negative ends the program here. Zero allows the expiry check and the save folder. Positive
    // shows the pause button instead of start.
    reopened = controller->StartUp();
    if (reopened < 0) {
        // Marked as a user exit before DestroyWindow runs the controller's exit.
        controller->SetUserExit(true);
        DestroyWindow();
        return false;
    }
    std::string message, page;
    // Only a fresh start is checked, and only when a check was supplied. A true result shows the
    // message, opens the page if there is one, and ends the program.
    if (reopened == 0 && expired && expired(message, page)) {
        hooks.showModal(this, Q(message), kMessageCaption);
        if (!page.empty())
            hooks.openUrl(Q(page));
        controller->SetUserExit(true);
        DestroyWindow();
        return false;
    }
    // A refused folder is reported and start-up goes on; savePathText below shows whatever folder
    // the controller then holds.
    if (!saveDir.empty() && reopened == 0 && !controller->SetSaveFolder(saveDir))
        ShowAsyncMessage("该位置无法存放安装包，请选择其他位置。", kMessageCaption);
    (reopened > 0 ? panel.pause : panel.start).shown = true;
    ApplyPanel();
    pollTimer.start();
    tickTimer.start();
    savePathText = controller->GetSaveFolder();
    versionText = controller->GetVersionText();
    setWindowTitle(kMessageCaption);
    // Clips the window to the folded background's shape.
    setMask(background.FoldedRegion());
    RefreshTexts();
    return true;
}

// Every 100 ms: the state, the bar and, on a change, the buttons.
void CpvhQuarrowlightUIDlg::OnPollTimer()
{
    AssertGuiThread();
    // snapshot starts with state 1, so a first poll with any other state counts as a change and
    // sets the buttons.
    const uint32_t state = controller->PollState();
    const bool checkBar = IsCheckState(state);
    // One value serves both bars, in hundredths of a percent: the check progress in checking
    // states, otherwise the overall progress.
    const uint32_t bar = checkBar ? controller->GetCheckProgress() : controller->GetOverallProgress();
    const bool spaceShort = controller->IsSpaceShort();
    // A change in free-space shortage alone also recomputes the buttons.
    const bool stateChanged = state != snapshot.state || spaceShort != snapshot.spaceShort;
    if (stateChanged) {
        snapshot.state = state;
        snapshot.spaceShort = spaceShort;
        ApplyPackageState(panel, state, spaceShort, reopened > 0);
        ApplyPanel();
    }
    // The bar never moves without the texts that count the same bytes.
    if (stateChanged || checkBar != snapshot.checkBar || bar != snapshot.barValue) {
        snapshot.checkBar = checkBar;
        snapshot.barValue = bar;
        RefreshTexts();
        update();
    }
}

// Every second: the engine's clock work and the texts. The speed text is
// read here only, once a second, because reading it moves the controller on.
void CpvhQuarrowlightUIDlg::OnTickTimer()
{
    AssertGuiThread();
    // redraws counts ticks and is passed into TextsForState.
    ++redraws;
    const uint32_t state = snapshot.state;
    // Finished states no longer tick the controller and keep the last speed text.
    if (state != PACKAGE_FINISHED && state != PACKAGE_CHECK_FINISHED) {
        controller->Tick();
        snapshot.texts.speed = controller->GetSpeedText();
    }
    RefreshTexts();
    update();
}

void CpvhQuarrowlightUIDlg::RefreshTexts()
{
    TStateInputs in;
    in.state = snapshot.state;
    in.speedText = snapshot.texts.speed;
    // The progress fields are read fresh here, not from snapshot, so on a tick the texts can run
    // ahead of the bar until the next poll.
    in.overallProgress = controller->GetOverallProgress();
    in.checkProgress = controller->GetCheckProgress();
    in.repairProgress = controller->GetRepairProgress();
    in.repairSpeed = controller->GetRepairSpeed();
    in.mismatchSeen = controller->MismatchSeen();
    in.redraws = redraws;
    // The speed is copied into in before this line, because this assignment replaces all of
    // snapshot.texts.
    snapshot.texts = TextsForState(in);
    snapshot.sizeText = controller->GetSizeText();
    snapshot.stopReason = controller->GetStopReason();
    // Bounded by both the file count and the row count, so a shorter list is never indexed past
    // its end.
    for (int i = 0; i < kPackageFileCount && i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setText(1, Q(controller->GetStatusText(i)));
}

void CpvhQuarrowlightUIDlg::ApplyPanel()
{
    // Settings, minimise and close are not listed, so the panel never hides or disables them.
    const std::pair<CPictureButton *, const TButtonFace *> faces[] = {
        {startButton, &panel.start},       {pauseButton, &panel.pause},
        {resumeButton, &panel.resume},     {installButton, &panel.install},
        {changeFolderButton, &panel.changeFolder}, {openFolderButton, &panel.openFolder}};
    for (const auto &[button, face] : faces) {
        button->setVisible(face->shown);
        button->setEnabled(face->enabled);
    }
}

void CpvhQuarrowlightUIDlg::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The painter's device knows the ratio also when rendering elsewhere.
    const qreal dpr = painter.device()->devicePixelRatioF();
    // The scene's pixels carry the device ratio: at ratio 2, an 800-by-600 logical window needs a
    // 1600-by-1200 image, which is drawn back into the 800-by-600 rectangle below.
    const QImage scene = folded ? background.Folded(dpr) : background.Unfolded(dpr);
    painter.drawImage(QRect(QPoint(0, 0), scene.size() / scene.devicePixelRatio()), scene);
    PaintTexts(painter);
    PaintBar(painter);
}

void CpvhQuarrowlightUIDlg::PaintTexts(QPainter &painter)
{
    painter.setFont(textFont);
    auto text = [&painter](const QRect &area, const std::string &content, const QColor &colour,
                           Qt::Alignment alignment) {
        painter.setPen(colour);
        // Text wider than its area ends in an ellipsis instead of spilling into the next area.
        const QString shown = painter.fontMetrics().elidedText(Q(content), Qt::ElideRight, area.width());
        painter.drawText(area, alignment | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    };
    // The caption's wordmark is drawn, not painted into the artwork.
    text(layout::kTitleText, kMessageCaption, kPlainText, Qt::AlignLeft);
    const TStateTexts &texts = snapshot.texts;
    // A finished text takes the place of the speed, label and percent.
    if (!texts.finished.empty()) {
        text(layout::kFinishedText, texts.finished, kPlainText, Qt::AlignHCenter);
    } else {
        text(layout::kSpeedText, texts.speed, kPlainText, Qt::AlignLeft);
        text(layout::kProgressLabel, texts.label, kPlainText, Qt::AlignLeft);
        text(layout::kPercentText, texts.percent, kPlainText, Qt::AlignHCenter);
    }
    text(layout::kVersionText, versionText, kWhite, Qt::AlignLeft);
    text(layout::kSizeText, snapshot.sizeText, kPlainText, Qt::AlignLeft);
    text(layout::kSavePath, savePathText, kPathText, Qt::AlignLeft);
    text(layout::kSaveLabel, "保存位置:", kPlainText, Qt::AlignLeft);
    // The stop reason sits on a darkened strip, drawn only when there is a reason.
    if (!snapshot.stopReason.empty()) {
        painter.fillRect(layout::kStatusStrip, kStatusShade);
        text(layout::kStatusText, snapshot.stopReason, kWarningText, Qt::AlignLeft);
    }
}

void CpvhQuarrowlightUIDlg::PaintBar(QPainter &painter)
{
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QRect bar = layout::kProgressBar;
    // barValue is in hundredths of a percent; values above 10000 are capped to a full bar.
    const uint32_t value = std::min<uint32_t>(snapshot.barValue, 10000);
    // For a 400-pixel bar at 2550, the fill is 400 * 2550 / 10000 = 102 pixels.
    const int fill = bar.width() * static_cast<int>(value) / 10000;
    // The empty track is drawn only under the download bar; the check bar draws its fill straight
    // onto the background.
    if (!snapshot.checkBar)
        painter.drawImage(bar.topLeft(), CSkinPainter::Image(skin::kBarEmpty, dpr));
    if (fill > 0) {
        const QImage image = CSkinPainter::Image(snapshot.checkBar ? skin::kBarCheck : skin::kBarDownload, dpr);
        // The source rectangle is in image pixels: at ratio 2, the 102-pixel fill takes the left
        // 204 pixels, cropping the art instead of squeezing it.
        painter.drawImage(QRect(bar.topLeft(), QSize(fill, bar.height())), image,
                          QRect(0, 0, qRound(fill * dpr), image.height()));
    }
}

// The save path and the stop reason are cut short to their areas; the
// whole text shows as a tip.
bool CpvhQuarrowlightUIDlg::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Passing the area makes the tip disappear once the cursor leaves it.
        if (layout::kSavePath.contains(help->pos()))
            QToolTip::showText(help->globalPos(), Q(savePathText), this, layout::kSavePath);
        else if (!snapshot.stopReason.empty() && layout::kStatusStrip.contains(help->pos()))
            QToolTip::showText(help->globalPos(), Q(snapshot.stopReason), this, layout::kStatusStrip);
        else
            QToolTip::hideText();
        // Every tooltip event is consumed, including where no tip is shown.
        return true;
    }
    return QWidget::event(event);
}
