/*
 * Fills a Dialogs with functions that each build one dialogue on the stack, run it and return once
 * the user has closed it. exec() spins a nested event loop, so the rest of the app still handles
 * events while the caller waits. The message boxes share prepare(), while the file dialogue sets
 * its own palette.
 */
#include "tray_app/windows/dialogs.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "tray_app/looks/palette.hpp"

namespace tray_app {

namespace {

// An alert in front of everything, with the app's own title, in the app's look.
void prepare(QMessageBox& box, const QString& message, const QString& text) {
    box.setPalette(paletteOf(lookOf(box)));
    box.setWindowTitle(QStringLiteral("Tessaline"));
    box.setText(message);
    box.setInformativeText(text);
    // Set before exec(), because changing a window flag on a visible widget hides it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
}

}  // namespace

Dialogs Dialogs::modal() {
    return Dialogs{
        .moveToApplications =
            [] {
                QMessageBox box;
                prepare(box, QStringLiteral("Install Tessaline where only root can change it"),
                        QStringLiteral("Its background helper runs as root, so the app must lie where nobody else "
                                       "can replace it. Install Tessaline into a prefix that belongs to root, such "
                                       "as /usr/local, then open it from there."));
                box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
                box.exec();
            },
        .confirmUninstall =
            [] {
                QMessageBox box;
                prepare(box, uninstallQuestion, uninstallExplanation);
                QPushButton* uninstall = box.addButton(QStringLiteral("Uninstall"), QMessageBox::DestructiveRole);
                box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
                box.exec();
                // Only a click on this very button counts as yes; Cancel, Escape and closing the
                // box all give false.
                return box.clickedButton() == uninstall;
            },
        .uninstalled =
            [](const UninstallResult& result) {
                QMessageBox box;
                prepare(box, result.message, result.text);
                box.setDefaultButton(box.addButton(QMessageBox::Ok));
                box.exec();
            },
        .reportPath = [](const QString& name) -> std::optional<QString> {
            QFileDialog dialog(nullptr, QString(), QDir::homePath(), QStringLiteral("Plain text (*.txt)"));
            dialog.setPalette(paletteOf(lookOf(dialog)));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // A name typed without a suffix is saved as a text file still.
            dialog.setDefaultSuffix(QStringLiteral("txt"));
            // filePath() puts a plain name into the home folder and leaves an absolute one as it
            // is.
            dialog.selectFile(QDir::home().filePath(name));
            // A cancelled dialogue gives no path, and the check for an empty list keeps front()
            // valid.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return dialog.selectedFiles().front();
        },
        .saveFailed =
            [](const QString& error) {
                QMessageBox box;
                box.setIcon(QMessageBox::Warning);
                prepare(box, QStringLiteral("The report could not be saved."), error);
                // No button is added here, so QMessageBox supplies an OK button itself.
                box.exec();
            },
    };
}

}  // namespace tray_app
