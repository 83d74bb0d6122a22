#pragma once

// Where the panel shows: a frameless popup under (or over) the tray item that closes when
// the user clicks elsewhere; on Wayland, where a window can't place itself nor a popup
// exist without a window of the app under it, a small frameless window that the
// compositor places and that closes when it loses the focus; or an ordinary window where
// the desktop has no tray. It is kept whole on the screen where it can place itself,
// also when a new view changes its height. It shows each new view, and nothing but its
// background before the first. Esc and Ctrl+W close it; the panel's own quit button
// takes Ctrl+Q.

#include <QElapsedTimer>
#include <QWidget>

#include "tray_app/windows/panel.hpp"

namespace tray_app {

class PanelWindow : public QWidget {
public:
    enum class Kind {
        popup,   // under the tray item, closed by a click elsewhere
        flyout,  // placed by the compositor, closed when it loses the focus
        window,  // an ordinary window, for a desktop without a tray
    };

    // The kind for the platform that the app runs on ("xcb", "wayland", ...).
    static Kind kindFor(QStringView platform, bool hasTray);

    explicit PanelWindow(Kind kind);

    Kind kind() const { return kind_; }
    void setView(const PanelView& view, const PanelActions& actions);
    QWidget* panel() const { return panel_; }

    // Shows the popup by the tray item at `item` (global coordinates; an empty rectangle
    // places it by the pointer), or the window where it was.
    void showBy(QRect item);
    // The click on the tray item that closed the popup is not taken for one that opens it.
    bool closedJustNow() const;

    // Where a popup of `size` goes by an item at `item` on a screen area `area`: centred
    // under it, over it when there is no room below, and moved in to lie whole on the area.
    static QRect placement(QRect item, QSize size, QRect area);

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void keepOnScreen();

    Kind kind_;
    QWidget* panel_ = nullptr;
    QElapsedTimer sinceClosed_;
};

}  // namespace tray_app
