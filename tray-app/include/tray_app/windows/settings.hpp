#pragma once

// The settings window's content: the appearance, the login item, the "Track not played"
// notification, the DAC's actions, the setup guide and the uninstaller. It keeps five
// values of its own and is given the rest: what is known of the DAC, and the closures
// that do the work. Each switch shows what now holds, not what was asked for.

#include <functional>

#include <QButtonGroup>

#include "tray_app/looks/appearance.hpp"
#include "tray_app/desktop/login_item.hpp"
#include "tray_app/desktop/notices.hpp"
#include "tray_app/windows/page.hpp"
#include "tray_app/model/preferences.hpp"

namespace tray_app {

class Label;
class RaisedButton;
class Toggle;

// What the settings' buttons call; each does nothing unless it is given.
struct SettingsActions {
    std::function<void(Appearance)> changeAppearance = [](Appearance) {};
    std::function<void()> showSetup = [] {};
    std::function<void()> uninstall = [] {};
    std::function<void()> checkDSD = [] {};
    std::function<void()> saveReport = [] {};
};

class Settings : public Page {
public:
    // `hasDAC`: a DAC is known; `canCheckAgain`: its native DSD check may run again.
    Settings(bool hasDAC, bool canCheckAgain, SettingsActions actions, LoginItem loginItem, Notices& notices,
             QWidget* parent = nullptr);

    // What is known of the DAC, again with each new view; the settings' own state stays.
    void setDAC(bool hasDAC, bool canCheckAgain);

private:
    void chooseAppearance(Appearance appearance);
    void setOpensAtLogin(bool on);
    void setNotifies(bool on);
    // Shows the state as it now stands.
    void present();

    SettingsActions actions_;
    LoginItem loginItem_;
    Notices& notices_;
    Preferences preferences_;

    Appearance appearance_;
    LoginItem::Status atLogin_;
    bool loginFailed_ = false;
    bool notifies_;
    bool noticesRefused_ = false;
    // Counts the changes of the notifications switch; a permission answer counts only
    // while no change came after the request that it answers.
    unsigned notifiesChanges_ = 0;

    QButtonGroup appearances_;
    Toggle* openAtLogin_;
    Label* loginFailure_;
    Toggle* notifications_;
    Label* refusal_;
    QWidget* dacRow_;
    RaisedButton* checkAgain_;
};

}  // namespace tray_app
