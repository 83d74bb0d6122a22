/*
 * Wraps a view in a fixed-size top-level window with shortcuts for closing and quitting, centres
 * it the first time it is shown and reports each close event through closed().
 */
#include "tray_app/windows/window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace tray_app {

void addCloseKeys(QWidget& window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // The window is the shortcut's parent and so deletes it.
        QObject::connect(new QShortcut(keys, &window), &QShortcut::activated, &window, &QWidget::close);
    }
}

Window::Window(const QString& title, QWidget* view, const std::function<void()>& quit)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    addCloseKeys(*this);
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this, quit);
}

void Window::showInFront() {
    // Just the first showing places the window; later ones leave it where the user moved it.
    if (!placed_) {
        placed_ = true;
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // rect().center() is the offset from the window's corner to its middle, so subtracting
            // it centres the window.
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    show();
    raise();
    activateWindow();
}

void Window::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    closed();
}

}  // namespace tray_app
