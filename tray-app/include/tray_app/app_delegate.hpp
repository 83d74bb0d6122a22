#pragma once

// The app's shell: it owns everything that lives for the whole run (the model of the
// core, the helper's registration, the notifications, the panel and the windows), starts
// them at launch in order, and hands each new view of the core to all of them: the tray
// item, the registration, the notification, the stored list of DSD-confirmed models, the
// check window and the hold on idle sleep. It saves the DAC report, uninstalls, and
// answers every request to quit by stopping the core first. Everything here runs on the
// thread of the event loop.

#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "tray_app/desktop/activity_hold.hpp"
#include "tray_app/model/bridge_model.hpp"
#include "tray_app/desktop/clock.hpp"
#include "tray_app/windows/dialogs.hpp"
#include "tray_app/install/helper.hpp"
#include "tray_app/desktop/notices.hpp"
#include "tray_app/windows/panel.hpp"
#include "tray_app/looks/system_look.hpp"

class QSystemTrayIcon;

namespace tray_app {

class Check;
class PanelWindow;
class TrayWatch;
class Settings;
class Setup;
class Window;

class AppDelegate : public QObject {
public:
    // What the delegate meets outside the app.
    struct Environment {
        QString executable;                             // the app's own program, as the kernel names it
        std::unique_ptr<HelperService> helperService;  // none when the app is not installed with its helper
        std::unique_ptr<Clock> clock;
        QDBusConnection systemBus;
        QDBusConnection sessionBus;
        Dialogs dialogs;
        std::function<void()> terminate;  // ends the event loop
        // Whether the desktop shows tray items now; without them the panel is a window, until
        // a tray comes.
        std::function<bool()> trayAvailable;

        // This system's: the installed helper's registration, the buses, the real dialogs.
        static Environment ofThisSystem();
    };

    explicit AppDelegate(Environment environment);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate() override;

    // The start-up, once the event loop is about to run.
    void launch();

    void showPanel();
    void togglePanel();
    void showSettings();
    void showSetup();
    void checkDSD();
    void saveReport();
    void uninstall();
    // The one way to quit: the core stops first. A request while it stops waits for it.
    void quit();

    BridgeModel& model() { return model_; }
    PanelWindow* panelWindow() const { return panel_.get(); }
    QSystemTrayIcon* trayItem() const { return item_.get(); }
    Window* checkWindow() const { return checkWindow_.get(); }

private:
    void onViewChange(const PanelView& view);
    void showCheck();
    void act(CheckView::Action action);
    void applyAppearance();
    void updateMark();
    // The tray item and a panel for it, when the desktop has a tray (again).
    void adoptTray();
    PanelActions panelActions();

    Environment environment_;
    BridgeModel model_;
    Helper helper_;
    Notices notices_;
    SystemLook systemLook_;
    ActivityHold activity_;
    std::unique_ptr<PanelWindow> panel_;
    std::unique_ptr<QSystemTrayIcon> item_;
    std::unique_ptr<TrayWatch> trayWatch_;
    std::unique_ptr<Window> settingsWindow_;
    std::unique_ptr<Window> setupWindow_;
    std::unique_ptr<Window> checkWindow_;
    Settings* settings_ = nullptr;
    Setup* setup_ = nullptr;
    Check* check_ = nullptr;
    bool wantsCheck_ = false;
    std::optional<bool> holdsDAC_;
    std::optional<bool> isPlaying_;
    bool quitting_ = false;
    bool uninstalling_ = false;
};

}  // namespace tray_app
