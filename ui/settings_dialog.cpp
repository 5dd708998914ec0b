/*
 * Builds the download settings dialog and turns its controls into a TDownloadSettings. The
 * constructor lays out a limit field with hand-made up and down arrows, then loads the current
 * settings into the boxes. The limit box enables the field, and the arrows step the limit within
 * kLowestLimit to kHighestLimit. Apply checks the limit, copies the three boxes into chosen and
 * accepts. An out-of-range limit only calls warn and leaves the dialog open, so chosen changes
 * only on an accept.
 */
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialog_skin.h"

namespace {
constexpr char kNoLimitText[] = "无限制";
constexpr char kOutOfRange[] = "您设置的速度不在允许范围内[10KB/s - 30000KB/s]，请重新设置限速！";
} // namespace

CSettingsDlg::CSettingsDlg(const TDownloadSettings &current,
                           std::function<void(const std::string &, const std::string &)> warn, QWidget *parent)
    : QDialog(parent), warn(std::move(warn)), chosen(current)
{
    setWindowTitle("下载设置");
    auto *speedGroup = new QGroupBox("速度设置", this);
    limitBox = new QCheckBox("下载速度限制:", speedGroup);
    limitField = new QLineEdit(speedGroup);
    // Any digits, so a value out of range reaches the warning rather than
    // being silently clamped.
    limitField->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), limitField));
    // The arrows sit against the field's right edge, half its height each,
    // so field and arrows read as one spin box.
    upArrow = new QToolButton(speedGroup);
    upArrow->setArrowType(Qt::UpArrow);
    downArrow = new QToolButton(speedGroup);
    downArrow->setArrowType(Qt::DownArrow);
    const int fieldHeight = limitField->sizeHint().height();
    for (QToolButton *arrow : {upArrow, downArrow})
        arrow->setFixedSize(kArrowWidth, fieldHeight / 2);
    // Rounding down to an even height lets the two half-height arrows stack to exactly the field's
    // height: a hint of 25 gives arrows of 12 and a field of 24.
    limitField->setFixedHeight(fieldHeight / 2 * 2);
    auto *arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->addWidget(upArrow);
    arrows->addWidget(downArrow);
    auto *spin = new QHBoxLayout;
    spin->setSpacing(0);
    spin->setContentsMargins(0, 0, 0, 0);
    spin->addWidget(limitField);
    spin->addLayout(arrows);
    auto *speedRow = new QHBoxLayout(speedGroup);
    speedRow->addWidget(limitBox);
    speedRow->addLayout(spin);
    speedRow->addWidget(new QLabel("KB/s", speedGroup));
    speedRow->addStretch();

    auto *advancedGroup = new QGroupBox("高级设置", this);
    shutdownBox = new QCheckBox("下载完成后关机", advancedGroup);
    p2pBox = new QCheckBox("启用P2P", advancedGroup);
    auto *advancedRow = new QHBoxLayout(advancedGroup);
    advancedRow->addWidget(shutdownBox);
    advancedRow->addWidget(p2pBox);
    advancedRow->addStretch();

    connectionsLabel = new QLabel("HTTP最大连接数 (10-200)", this);
    connectionsField = new QLineEdit(this);
    applyButton = new QPushButton("设置", this);
    cancelButton = new QPushButton("取消", this);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(connectionsLabel);
    bottom->addWidget(connectionsField);
    bottom->addStretch();
    bottom->addWidget(applyButton);
    bottom->addWidget(cancelButton);

    auto *page = new QVBoxLayout(this);
    page->addWidget(speedGroup);
    page->addWidget(advancedGroup);
    page->addLayout(bottom);

    p2pBox->hide();
    connectionsLabel->hide();
    connectionsField->hide();

    connect(limitBox, &QCheckBox::toggled, this, &CSettingsDlg::LimitToggled);
    connect(upArrow, &QToolButton::clicked, this, [this] { Step(1); });
    connect(downArrow, &QToolButton::clicked, this, [this] { Step(-1); });
    ApplyDialogSkin(*this);
    connect(applyButton, &QPushButton::clicked, this, &CSettingsDlg::Apply);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // LimitToggled is called directly because setChecked emits toggled only on a change, so a box
    // that starts unchecked would not emit it. LimitToggled writes the suggested or no-limit text,
    // so the current limit must be set after it.
    limitBox->setChecked(current.limitKBps != 0);
    LimitToggled(current.limitKBps != 0);
    if (current.limitKBps != 0)
        limitField->setText(QString::number(current.limitKBps));
    shutdownBox->setChecked(current.shutdownWhenDone);
    // The hidden P2P box still carries the current value, so Apply hands that value back
    // unchanged.
    p2pBox->setChecked(current.p2pEnabled);
}

void CSettingsDlg::LimitToggled(bool on)
{
    limitField->setEnabled(on);
    limitField->setText(on ? QString::number(kSuggestedLimit) : QString(kNoLimitText));
}

void CSettingsDlg::Step(int by)
{
    // A disabled field holds the no-limit text, and stepping is ignored then. Empty text reads as
    // 0, so stepping up from empty gives 1, which is clamped to kLowestLimit, 10.
    if (!limitField->isEnabled())
        return;
    const int value = limitField->text().toInt();
    limitField->setText(QString::number(std::clamp(value + by, kLowestLimit, kHighestLimit)));
}

void CSettingsDlg::Apply()
{
    int32_t limit = 0;
    // With the box unchecked the limit is 0, meaning none, whatever the field says.
    if (limitBox->isChecked()) {
        bool number = false;
        const qlonglong value = limitField->text().toLongLong(&number);
        // Parsing fails on an empty field. A failure, or a value outside 10 to 30000, warns and
        // returns without accepting, so the dialog stays open with the text kept.
        if (!number || value < kLowestLimit || value > kHighestLimit) {
            warn(kOutOfRange, "警告");
            return;
        }
        limit = static_cast<int32_t>(value);
    }
    chosen.limitKBps = limit;
    chosen.shutdownWhenDone = shutdownBox->isChecked();
    chosen.p2pEnabled = p2pBox->isChecked();
    accept();
}
