#pragma once

// The front end's only link to the core. It owns the core's handle from start to stop,
// turns each change notice of the core (which comes on the core's own thread) into a
// decoded view on the UI thread, and forwards the user's requests. It reads the view
// only when the core says that it changed, and once after start, and publishes only
// views that differ from the last one. Everything but the change callback runs on the
// thread that the model lives on; stopping the core, which blocks for seconds, runs on
// a worker so that the UI thread keeps serving its events meanwhile.

#include <app_bridge/ffi.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "tray_app/model/panel_view.hpp"

namespace tray_app {

class BridgeModel : public QObject {
    Q_OBJECT

public:
    explicit BridgeModel(QObject* parent = nullptr);
    BridgeModel(const BridgeModel&) = delete;
    BridgeModel& operator=(const BridgeModel&) = delete;
    // Stops a core that is still running, waiting for it, and waits for a stop in progress.
    ~BridgeModel() override;

    // The last view that decoded; none until the first one does.
    const std::optional<PanelView>& view() const { return view_; }

    // Called with every new view that differs from the last one, after `viewChanged`.
    std::function<void(const PanelView&)> onChange = [](const PanelView&) {};

    // Starts the core; only the first call does anything. When the core can't start, the
    // model stays without one.
    void start(const QString& name, const QString& deviceID, const QString& confirmed);
    // Reads, decodes and publishes the core's view; a view that doesn't decode is dropped.
    void refresh();
    bool isRunning() const { return bridge_ != nullptr; }

    void returnDAC();
    void setNeedsApproval(bool needsApproval);
    void check(CheckView::Action action);
    // The DAC report under `header`, or none.
    std::optional<QString> report(const QString& header);

    // Lets go of the core at once, so every other operation does nothing from here on,
    // and calls `stopped` on this thread once the core has stopped. While an earlier stop
    // is still under way, `stopped` waits for it too; without a core and with no stop
    // under way, it runs before this returns.
    void stop(std::function<void()> stopped);

    // The change callback handed to the core, with the model as its context.
    static void changed(void* context);

signals:
    void viewChanged();

private:
    bool started_ = false;
    BridgeCore* bridge_ = nullptr;
    std::optional<PanelView> view_;
    std::thread stopping_;
    bool stopUnderWay_ = false;
    std::vector<std::function<void()>> whenStopped_;
};

}  // namespace tray_app
