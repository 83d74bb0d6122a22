#pragma once

// The content of the "Check native DSD" window: the dialogue of the check that the core
// runs, with one button per answer that the core offers. It decides nothing: a click
// passes the button's action on. Each new dialogue after the first is announced to
// assistive technology, its title and its text, by an alert ("announcement") shown
// anew, so that someone who can't see the window hears what the check asks next. Its
// width is fixed and its height follows from the dialogue at once, so it can be drawn
// into an image without being shown. Its parts carry object names: "heading" with
// "title", "text" and "waveform", and each button the word of its action ("play",
// "close").

#include <functional>

#include <QWidget>

#include "tray_app/model/panel_view.hpp"

namespace tray_app {

class Check : public QWidget {
    Q_OBJECT

public:
    static constexpr int fixedWidth = 400;
    using Act = std::function<void(CheckView::Action)>;

    Check(const CheckView& check, Act act, QWidget* parent = nullptr);

    const CheckView& check() const { return check_; }
    // Shows another dialogue; one that differs from the dialogue shown is announced. The
    // keyboard focus stays on the button of the same action when the new one has it.
    void setCheck(const CheckView& check);

    // What is announced for a dialogue: its title, a full stop and its text.
    static QString announcement(const CheckView& check);

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    CheckView check_;
    Act act_;
    QWidget* body_ = nullptr;
    QWidget* announcement_ = nullptr;
};

}  // namespace tray_app
