/*
 * Builds the real desktop hooks, each a lambda over Qt calls, so tests can swap in other
 * functions. Message boxes get the dialog skin through SkinnedMessageBox. QuestionBox and
 * showModal turn its delete-on-close off, run the box modally and delete it themselves, so the
 * clicked button can still be read after exec returns. Showing a file first asks a file manager
 * over the session bus and falls back to opening the folder.
 */
#include "ui/desktop_hooks.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

#include "ui/dialog_skin.h"

namespace {

// Asks the file manager to select the item (the freedesktop FileManager1
// interface); true when a file manager took the call.
bool SelectInFileManager(const QString &item)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of file URIs and a startup id, which is sent empty here.
    call << QStringList{QUrl::fromLocalFile(item).toString()} << QString();
    // Waits at most 2000 ms. With no file manager on the bus the reply is an error message, so the
    // function returns false and the caller falls back.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

QMessageBox *SkinnedMessageBox(QWidget *parent, const QString &text, const QString &caption)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    ApplyDialogSkin(*box);
    return box;
}

QMessageBox *QuestionBox(QWidget *parent, const QString &text, const QString &caption, QAbstractButton *&yes)
{
    QMessageBox *box = SkinnedMessageBox(parent, text, caption);
    // The box stays alive after closing so the caller can read clickedButton(); the caller must
    // then delete it, as askYesNo does.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QPushButton *yesButton = box->addButton("是", QMessageBox::YesRole);
    box->addButton("否", QMessageBox::NoRole);
    // Enter answers Yes.
    box->setDefaultButton(yesButton);
    yes = yesButton;
    return box;
}

TDesktopHooks SystemDesktopHooks()
{
    TDesktopHooks hooks;
    hooks.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    hooks.pickFolder = [](QWidget *parent, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    hooks.showInFileManager = [](const QString &folder, const QString &item) {
        if (!item.isEmpty() && SelectInFileManager(item))
            return;
        // Reached when item is empty or no file manager answered; the folder opens with nothing
        // selected.
        QProcess::startDetached("xdg-open", {folder});
    };
    hooks.openUrl = [](const QString &url) {
        const QUrl page(url);
        // Only web pages: the text comes from a downloaded list.
        if (page.scheme() == "http" || page.scheme() == "https")
            QDesktopServices::openUrl(page);
    };
    hooks.runDialog = [](QDialog &dialog) { return dialog.exec(); };
    hooks.askYesNo = [](QWidget *parent, const QString &text, const QString &caption) {
        QAbstractButton *yes = nullptr;
        QMessageBox *box = QuestionBox(parent, text, caption, yes);
        box->exec();
        // Only the Yes button gives true; any other way out of the box gives false.
        const bool answer = box->clickedButton() == yes;
        delete box;
        return answer;
    };
    hooks.showModal = [](QWidget *parent, const QString &text, const QString &caption) {
        QMessageBox *box = SkinnedMessageBox(parent, text, caption);
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setDefaultButton(box->addButton("确定", QMessageBox::AcceptRole));
        box->exec();
        delete box;
    };
    hooks.backgroundFolder = QCoreApplication::applicationDirPath() + "/res";
    return hooks;
}
