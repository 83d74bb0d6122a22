// The alerts and the file dialog, which Qt draws itself, follow the app's look, and the
// report's dialog proposes a text file.

#include "tray_app/windows/dialogs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "tray_app/looks/palette.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

// Runs `look` on the dialog that opens next, once it is shown, and then closes it.
void whenShown(std::function<void(QDialog&)> look) {
    // Must be called before the dialog opens, because a modal dialog keeps its caller waiting
    // until it is closed. The timer still fires in the dialog's own event loop, tries every 10 ms
    // until a visible dialog turns up, and then deletes itself.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, look] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before `look` runs, so that no further tick can handle the same dialog twice.
        poll->stop();
        poll->deleteLater();
        look(*dialog);
        // Ends the modal wait, so that the call which opened the dialog returns, as if the user
        // had cancelled.
        dialog->reject();
    });
    poll->start(10);
}

TEST(Dialogs, FollowTheAppsLook) {
    for (const Look look : {Look::light, Look::dark}) {
        setLook(*qApp, look);
        // Filled in while the dialog is open and compared after the call returns. They start as
        // invalid colours, so a dialog that was never examined fails the comparison.
        QColor window;
        QColor text;
        whenShown([&](QDialog& box) {
            EXPECT_NE(qobject_cast<QMessageBox*>(&box), nullptr);
            window = box.palette().color(QPalette::Window);
            text = box.palette().color(QPalette::WindowText);
        });
        Dialogs::modal().saveFailed("the disk is full");
        EXPECT_EQ(window, Theme::background.in(look));
        EXPECT_EQ(text, Theme::text.in(look));

        QString suffix;
        QStringList proposed;
        whenShown([&](QDialog& dialog) {
            auto* files = qobject_cast<QFileDialog*>(&dialog);
            // A failed assertion leaves only this lambda. whenShown still closes the dialog, so
            // the test fails instead of hanging.
            ASSERT_NE(files, nullptr);
            window = files->palette().color(QPalette::Window);
            suffix = files->defaultSuffix();
            proposed = files->selectedFiles();
            EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        });
        EXPECT_FALSE(Dialogs::modal().reportPath("Tessaline report ACME.txt")) << "cancelled";
        EXPECT_EQ(window, Theme::background.in(look));
        EXPECT_EQ(suffix, "txt") << "a name typed without one is saved as a text file";
        ASSERT_EQ(proposed.size(), 1);
        // The leading slash shows that a full path is proposed, while the folder itself is left
        // open.
        EXPECT_TRUE(proposed.front().endsWith("/Tessaline report ACME.txt")) << proposed.front().toStdString();
    }
    // The look belongs to the application, which the tests share, so the dark one must not stay
    // behind for the next.
    setLook(*qApp, std::nullopt);
}

TEST(Palette, CarriesTheLooksColours) {
    for (const Look look : {Look::light, Look::dark}) {
        const QPalette palette = paletteOf(look);
        EXPECT_EQ(palette.color(QPalette::Window), Theme::background.in(look));
        EXPECT_EQ(palette.color(QPalette::Base), Theme::background.in(look));
        EXPECT_EQ(palette.color(QPalette::Button), Theme::surface.in(look));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            EXPECT_EQ(palette.color(QPalette::Active, role), Theme::text.in(look));
            // Disabled text takes the secondary colour, so the two groups have to be asked for
            // separately.
            EXPECT_EQ(palette.color(QPalette::Disabled, role), Theme::secondary.in(look));
        }
    }
}

}  // namespace
}  // namespace tray_app
