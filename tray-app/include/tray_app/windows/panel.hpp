#pragma once

// The panel under the tray item: the whole state of the system, drawn from one view.
// It starts no timer and never calls the core: every value it shows is a field of the
// view, and every button calls one of the actions. A view with other rows or buttons
// (another state or suggested action, a DAC held or not, bit-perfect or not) needs a new
// panel; one with the same rows is shown in the same panel, where only the texts that
// changed are drawn again. Its width is fixed and its height follows from its content as
// soon as it is made, so it can be drawn into an image without ever being shown. Its
// parts carry object names: the rows "header", "middle", "quality", "details", "actions"
// and "footer", and in them "dac", "dot", "status", "settings", "title", "text",
// "faults", "lowestBuffer", "bufferBar", "clock", "suggested", "returnDAC", "setUp" and
// "quit", among others.

#include <functional>

#include <QWidget>

#include "tray_app/model/panel_view.hpp"

namespace tray_app {

// What the panel's buttons do. Each does nothing unless it is given something to do, so
// `PanelActions{}` is the panel of the drawn screens.
struct PanelActions {
    std::function<void()> returnDAC = [] {};
    std::function<void()> openLoginItems = [] {};
    // Empty where this computer has no firewall settings to open: then there is no button.
    std::function<void()> openLocalNetwork = [] {};
    std::function<void()> showSetup = [] {};
    std::function<void()> showSettings = [] {};
    std::function<void()> checkDSD = [] {};
    std::function<void()> quit = [] {};
};

class Panel : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 300;

    Panel(const PanelView& view, const PanelActions& actions, QWidget* parent = nullptr);

    const PanelView& view() const { return view_; }
    // Shows `view` with `actions` in this panel when the two have the same rows and
    // buttons; false, and nothing changed, when the view needs a panel of its own.
    bool take(const PanelView& view, const PanelActions& actions);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void present();

    PanelView view_;
    PanelActions actions_;
};

}  // namespace tray_app
