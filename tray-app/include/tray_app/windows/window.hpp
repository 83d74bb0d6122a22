#pragma once

// One of the app's windows around a view of its own: titled and closable, neither
// resizable nor minimisable, and always exactly as large as its view. Esc and Ctrl+W
// close it as its close button does; Ctrl+Q quits the app from it.

#include <functional>

#include <QWidget>

namespace tray_app {

class Window : public QWidget {
public:
    Window(const QString& title, QWidget* view, const std::function<void()>& quit);

    // Runs each time the window closes (its button, Esc, Ctrl+W, `close`), never when it
    // is only hidden.
    std::function<void()> closed = [] {};

    // Shows the window in front and takes the keyboard; centred on the screen the first time.
    void showInFront();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool placed_ = false;
};

// Esc and Ctrl+W close the window.
void addCloseKeys(QWidget& window);

}  // namespace tray_app
