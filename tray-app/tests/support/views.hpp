#pragma once

// A view of the panel while a track plays, for tests to change what they are about.

#include "tray_app/model/panel_view.hpp"

namespace tray_app::testing {

inline PanelView playingView() {
    return PanelView{
        .state = PanelView::State::playing,
        .dac = "ACME One",
        .status = "Playing",
        .title = "PCM",
        .text = "96 kHz",
        .held = true,
        .button = PanelView::Button::checkDsd,
        .bitPerfect = true,
        .quality = "Bit-perfect",
        .faults = 0,
        .lowestBufferMs = 64,
        .clock = "96 kHz",
        .limits = "DSD256 and PCM 384 kHz",
        .notify = std::nullopt,
        .check = std::nullopt,
        .canCheck = true,
        .dsdOn = false,
        .confirmed = "",
    };
}

}  // namespace tray_app::testing
