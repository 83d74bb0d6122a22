#pragma once

// Where the panel shows: a frameless popup under (or over) the tray item that closes when
// the user clicks elsewhere, or an ordinary window where the desktop has no tray. Either
// is kept whole on the screen, also when a new view changes its height. It shows a new
// panel for each new view, and nothing but its background before the first. Esc and
// Ctrl+W close it; the panel's own quit button takes Ctrl+Q.

#include <QElapsedTimer>
#include <QWidget>

#include "tray_app/windows/panel.hpp"

namespace tray_app {

class PanelWindow : public QWidget {
public:
    enum class Kind { popup, window };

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
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void keepOnScreen();

    Kind kind_;
    QWidget* panel_ = nullptr;
    QElapsedTimer sinceClosed_;
};

}  // namespace tray_app
