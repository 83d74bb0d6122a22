#pragma once

// The "Set up your player" guide: three numbered steps that make a player on this
// computer play to Tessaline. Its only variable part is the DAC's highest rates, which it
// quotes when a DAC is known. Each step is named "step1" to "step3", with its
// "step1.number", "step1.title" and "step1.detail".

#include <memory>

#include "tray_app/windows/page.hpp"

namespace tray_app {

class Setup : public Page {
public:
    // `limits`: the DAC's highest rates as the core words them ("DSD256 and PCM 384 kHz"),
    // empty while no DAC is known.
    explicit Setup(const QString& limits, QWidget* parent = nullptr);
    ~Setup() override;

    // The limits of the current view, again with each new one.
    void setLimits(const QString& limits);

private:
    class Step;
    std::unique_ptr<Step> rateStep_;  // the one that quotes the limits
};

}  // namespace tray_app
