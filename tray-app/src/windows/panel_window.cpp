/*
 * Holds the current panel in a top-level window that, depending on its kind, is a popup by the
 * tray item, a frameless tool window or an ordinary window. A new view first goes to the panel in
 * place, and a panel that doesn't take it is replaced by a new one with the focus carried over.
 * Both showing and updating end by pulling the window back onto its screen, since its size follows
 * the panel's. Each hide starts a timer that closedJustNow() reads, so a caller can tell a click
 * that closed the popup from one meant to open it.
 */
#include "tray_app/windows/panel_window.hpp"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"
#include "tray_app/widgets/focus.hpp"
#include "tray_app/windows/window.hpp"

namespace tray_app {

namespace {

// How long after the popup closed a click on the tray item counts as the one that closed it.
constexpr qint64 closingClickMs = 300;
// The empty panel before the first view.
constexpr int emptyHeight = 40;

// Where `rect` goes to lie whole on `area`, as far as it fits.
QPoint movedInto(QRect rect, QRect area) {
    // QRect's right() is left + width - 1, hence the + 1. On an area from 0 to 1919, a rect 300
    // wide at x 1800 goes to 1620. For a rect wider than the area, max() keeps clamp's bounds in
    // order, and the left edge stays in view.
    return {std::clamp(rect.x(), area.left(), std::max(area.left(), area.right() + 1 - rect.width())),
            std::clamp(rect.y(), area.top(), std::max(area.top(), area.bottom() + 1 - rect.height()))};
}

Qt::WindowFlags flagsOf(PanelWindow::Kind kind) {
    switch (kind) {
        case PanelWindow::Kind::popup: return Qt::Popup | Qt::FramelessWindowHint;
        case PanelWindow::Kind::flyout: return Qt::Tool | Qt::FramelessWindowHint;
        case PanelWindow::Kind::window: return Qt::Window;
    }
    return Qt::Window;
}

}  // namespace

PanelWindow::Kind PanelWindow::kindFor(QStringView platform, bool hasTray) {
    if (!hasTray) return Kind::window;
    // A prefix match, so that "wayland-egl" counts too. Wayland doesn't let a client place its own
    // top-level windows, which the popup depends on.
    return platform.startsWith(u"wayland") ? Kind::flyout : Kind::popup;
}

PanelWindow::PanelWindow(Kind kind) : QWidget(nullptr, flagsOf(kind)), kind_(kind) {
    setWindowTitle(QStringLiteral("Tessaline"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel_ = new QWidget;
    panel_->setFixedSize(Panel::fixedWidth, emptyHeight);
    layout->addWidget(panel_);
    addCloseKeys(*this);
}

void PanelWindow::setView(const PanelView& view, const PanelActions& actions) {
    auto* shown = qobject_cast<Panel*>(panel_);
    // The empty placeholder is no Panel, so the first view always builds one.
    if (!shown || !shown->take(view, actions)) {
        const QString focused = focusedPart(*panel_);
        auto* next = new Panel(view, actions);
        // replaceWidget() hands back the old layout item, which the caller owns. Deleting it
        // leaves the old panel itself alive.
        delete layout()->replaceWidget(panel_, next);
        // The old panel may be the one whose button is being clicked right now.
        panel_->hide();
        panel_->deleteLater();
        panel_ = next;
        // Shown now, not later as a layout would, so that it can take the focus.
        panel_->show();
        focusPart(*panel_, focused);
    }
    adjustSize();
    if (isVisible()) keepOnScreen();
}

void PanelWindow::showBy(QRect item) {
    adjustSize();
    if (kind_ == Kind::popup) {
        if (item.isEmpty()) item = QRect(QCursor::pos(), QSize(1, 1));
        const QScreen* screen = QGuiApplication::screenAt(item.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) setGeometry(placement(item, size(), screen->availableGeometry()));
    }
    show();
    keepOnScreen();
    raise();
    activateWindow();
}

bool PanelWindow::closedJustNow() const {
    // The timer is invalid until the first hide, so the answer is false before that.
    return sinceClosed_.isValid() && !sinceClosed_.hasExpired(closingClickMs);
}

QRect PanelWindow::placement(QRect item, QSize size, QRect area) {
    // Centred under the item: with an item 24 wide at x 1000 and a panel 300 wide, x is 1000 - 138
    // = 862. A panel that would stick out below goes above the item instead.
    QPoint at(item.x() + (item.width() - size.width()) / 2, item.bottom() + 1);
    if (at.y() + size.height() > area.bottom() + 1) at.setY(item.top() - size.height());
    return QRect(movedInto(QRect(at, size), area), size);
}

void PanelWindow::keepOnScreen() {
    const QScreen* shownOn = screen();
    if (!shownOn) return;
    const QPoint at = movedInto(geometry(), shownOn->availableGeometry());
    if (at != pos()) move(at);
}

void PanelWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A Qt::Popup closes by itself on a click outside it; a tool window doesn't, so losing the
    // activation closes it here.
    if (kind_ == Kind::flyout && event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) close();
}

void PanelWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sinceClosed_.start();
}

void PanelWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::background.in(lookOf(*this)));
}

}  // namespace tray_app
