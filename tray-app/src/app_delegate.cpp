/*
 * Ties the tray item, the panel, the windows and the desktop services to one model. Each new view
 * arrives in onViewChange, which hands it to the parts that exist at that moment; clicks travel
 * back as closures that call the model, the helper or a dialogue. The settings, setup and check
 * windows are made on first request, so their pointers are null until then. launch has to run
 * before any of this works, and quit stops the core before the app ends.
 */
#include "tray_app/app_delegate.hpp"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app_bridge/helper_domain.hpp"
#include "tray_app/windows/check.hpp"
#include "tray_app/install/install_place.hpp"
#include "tray_app/desktop/firewall_settings.hpp"
#include "tray_app/desktop/login_item.hpp"
#include "tray_app/widgets/mark.hpp"
#include "tray_app/windows/panel_window.hpp"
#include "tray_app/model/preferences.hpp"
#include "tray_app/report_file.hpp"
#include "tray_app/windows/settings.hpp"
#include "tray_app/windows/setup.hpp"
#include "tray_app/desktop/systemd_service.hpp"
#include "tray_app/desktop/tray_watch.hpp"
#include "tray_app/looks/theme.hpp"
#include "tray_app/install/uninstall.hpp"
#include "tray_app/windows/window.hpp"

namespace tray_app {

namespace {

// A view can exist without a DAC: its limits are then empty, which counts the same as having no
// view yet.
bool hasDAC(const std::optional<PanelView>& view) { return view && !view->limits.isEmpty(); }
bool canCheckAgain(const std::optional<PanelView>& view) { return view && view->canCheck && view->dsdOn; }

// What the tray item says of itself, also to assistive technology.
QString itemLabel(const std::optional<PanelView>& view) {
    // With the status "Playing" this gives "Tessaline. Playing"; before the first view, only the
    // name.
    return view ? QStringLiteral("Tessaline. ") + view->status : QStringLiteral("Tessaline");
}

// Looked for anew with each view, so that a firewall tool installed meanwhile shows.
std::function<void()> firewallOpener() {
    // Null tells the panel to leave the button out. The closure holds a copy of the settings,
    // because the local optional is gone by the time of a click.
    const auto settings = FirewallSettings::find();
    if (!settings) return nullptr;
    return [settings = *settings] { settings.open(); };
}

}  // namespace

AppDelegate::Environment AppDelegate::Environment::ofThisSystem() {
    const QString executable = QCoreApplication::applicationFilePath();
    return Environment{
        .executable = executable,
        .helperService =
            SystemdService::forApp(executable, app_bridge::uses_user_helper(), QDBusConnection::systemBus()),
        .clock = std::make_unique<BootClock>(),
        .systemBus = QDBusConnection::systemBus(),
        .sessionBus = QDBusConnection::sessionBus(),
        .dialogs = Dialogs::modal(),
        .terminate = [] { QCoreApplication::quit(); },
        .trayAvailable =
            [] {
                // Qt settles whether the desktop has a tray the first time it is asked, for the
                // rest of the run: it is asked only once a tray's watcher is on the bus, or on
                // X11, where it also finds the X11 tray itself.
                const QDBusConnection bus = QDBusConnection::sessionBus();
                // The order of the tests matters: on X11 the bus isn't asked at all, and elsewhere
                // interface() is null on a connection that isn't up, so isConnected comes first.
                if (QGuiApplication::platformName() != QLatin1String("xcb") &&
                    !(bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromLatin1(statusNotifierWatcher)))) {
                    // Leaving without asking Qt keeps its one answer open, so that the later call
                    // from adoptTray can still come out true.
                    return false;
                }
                return QSystemTrayIcon::isSystemTrayAvailable();
            },
    };
}

// Members are initialised in the order in which the class declares them, so environment_ must be
// declared before those built from it. The helper service moves out of environment_ here: ask
// helper_ about it afterwards. The clock stays owned by environment_.
AppDelegate::AppDelegate(Environment environment)
    : environment_(std::move(environment)),
      helper_(std::move(environment_.helperService), *environment_.clock, Helper::Timing{}),
      notices_(environment_.sessionBus),
      systemLook_(environment_.sessionBus),
      activity_(environment_.systemBus, environment_.sessionBus) {}

AppDelegate::~AppDelegate() = default;

// The order counts: the look is set before any widget is made, the program's place is tested
// before the helper is touched, and a panel exists before the model starts, so that the first view
// has somewhere to go.
void AppDelegate::launch() {
    applyAppearance();
    connect(&systemLook_, &SystemLook::changed, this, [this] {
        applyAppearance();
        updateMark();
    });

    // The helper runs as root whatever program it trusts: that program must lie where only
    // root can change it.
    if (helper_.hasService() && !isInProtectedPlace(environment_.executable.toStdString())) {
        // The model hasn't started yet, so this ends the app directly instead of through quit(),
        // which would stop the core first.
        environment_.dialogs.moveToApplications();
        environment_.terminate();
        return;
    }

    const bool hasTray = environment_.trayAvailable();
    if (hasTray) {
        adoptTray();
    } else {
        panel_ = std::make_unique<PanelWindow>(PanelWindow::Kind::window);
        trayWatch_ = std::make_unique<TrayWatch>(environment_.sessionBus, [this] { adoptTray(); });
    }

    // Connected before start, so that a view sent during the start isn't lost; needsApproval is
    // likewise set before ensure.
    model_.onChange = [this](const PanelView& view) { onViewChange(view); };
    Preferences preferences;
    model_.start(QStringLiteral("Tessaline"), preferences.deviceID(), preferences.confirmed());

    helper_.needsApproval = [this](bool needs) { model_.setNeedsApproval(needs); };
    helper_.ensure();

    // Without a tray nothing else could ever show the panel.
    if (preferences.isFirstLaunch() || !hasTray) QTimer::singleShot(0, this, [this] { showPanel(); });
}

// Called by launch, with no watch, or by the watch once a tray may have appeared. In the second
// case the tray is asked for again, and a false answer keeps the watch and the window for the next
// call.
void AppDelegate::adoptTray() {
    if (item_ || (trayWatch_ && !environment_.trayAvailable())) return;
    // The watch may be the one calling.
    if (trayWatch_) trayWatch_.release()->deleteLater();
    // The window that stood in for the tray goes; the tray item shows the panel from now on.
    panel_ = std::make_unique<PanelWindow>(PanelWindow::kindFor(QGuiApplication::platformName(), true));
    // A tray that appears later finds a view already there, and the new panel would stay blank
    // until the next change. At launch there is no view yet.
    if (model_.view()) panel_->setView(*model_.view(), panelActions());
    item_ = std::make_unique<QSystemTrayIcon>();
    item_->setToolTip(itemLabel(model_.view()));
    connect(item_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a middle click or a request for the context menu, leave the panel
        // alone.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
    });
    // The icon comes before show, since Qt complains of a tray item shown without one.
    updateMark();
    item_->show();
}

// Made afresh for each view that the panel gets. The closures hold `this`, so none may run after
// the delegate is gone.
PanelActions AppDelegate::panelActions() {
    return PanelActions{
        .returnDAC = [this] { model_.returnDAC(); },
        // The user's own click: the system may ask them to authorize the helper.
        .openLoginItems = [this] { helper_.approve(); },
        .openLocalNetwork = firewallOpener(),
        .showSetup = [this] { showSetup(); },
        .showSettings = [this] { showSettings(); },
        .checkDSD = [this] { checkDSD(); },
        .quit = [this] { quit(); },
    };
}

void AppDelegate::showPanel() {
    if (!panel_ || panel_->isVisible()) return;
    panel_->showBy(item_ ? item_->geometry() : QRect());
}

// A click on the item can first close an open popup, as a click outside it, and then arrive here
// with the panel already hidden. Without closedJustNow that same click would open it again.
void AppDelegate::togglePanel() {
    if (!panel_) return;
    if (panel_->isVisible()) {
        panel_->close();
    } else if (!panel_->closedJustNow()) {
        showPanel();
    }
}

void AppDelegate::onViewChange(const PanelView& view) {
    if (item_) item_->setToolTip(itemLabel(view));
    if (panel_) panel_->setView(view, panelActions());
    helper_.update(view.state);
    notices_.update(view);
    Preferences preferences;
    // Written only on a difference, so that a run of views doesn't store the same value again and
    // again.
    if (view.confirmed != preferences.confirmed()) preferences.setConfirmed(view.confirmed);

    if (settings_) settings_->setDAC(hasDAC(model_.view()), canCheckAgain(model_.view()));
    if (setup_) setup_->setLimits(view.limits);
    // The content is updated before the window is shown. wantsCheck_ is set only by checkDSD, and
    // showCheck clears it, so later dialogues change the window without pulling it to the front
    // again.
    if (view.check) {
        if (check_) check_->setCheck(*view.check);
        if (wantsCheck_) showCheck();
    } else if (checkWindow_) {
        // The core ended the check: the window goes without telling the core again.
        checkWindow_->hide();
    }

    const bool playing = view.state == PanelView::State::playing;
    // isPlaying_ is empty before the first view, so that view sets the icon whatever its state;
    // after that only a change between playing and not playing does.
    if (isPlaying_ != playing) {
        isPlaying_ = playing;
        updateMark();
    }
    if (holdsDAC_ != view.held) {
        holdsDAC_ = view.held;
        activity_.hold(view.held);
    }
}

void AppDelegate::updateMark() {
    if (!item_) return;
    // Uses the system's look even where the user chose another for the app, because the mark lies
    // on the desktop's panel: with a dark app on a light desktop it still takes the light look's
    // text colour.
    item_->setIcon(trayIcon(isPlaying_.value_or(false), Theme::text.in(systemLook_.look())));
}

void AppDelegate::applyAppearance() {
    // An appearance that names no look of its own gives an empty value here, and the system's look
    // takes its place.
    const auto chosen = look(Preferences().appearance());
    setLook(*qApp, chosen.value_or(systemLook_.look()));
}

void AppDelegate::showSettings() {
    if (panel_) panel_->close();
    if (!settingsWindow_) {
        SettingsActions actions{
            .changeAppearance =
                [this](Appearance appearance) {
                    // Stored first, because applyAppearance reads the choice back from the
                    // preferences.
                    Preferences().setAppearance(appearance);
                    applyAppearance();
                },
            .showSetup = [this] { showSetup(); },
            .uninstall = [this] { uninstall(); },
            .checkDSD = [this] { checkDSD(); },
            .saveReport = [this] { saveReport(); },
        };
        // Starts with what is known now; later views reach it through setDAC in onViewChange.
        settings_ = new Settings(hasDAC(model_.view()), canCheckAgain(model_.view()), std::move(actions),
                                 LoginItem::ofThisApp(), notices_);
        settingsWindow_ = std::make_unique<Window>(QStringLiteral("Tessaline Settings"), settings_, [this] { quit(); });
    }
    settingsWindow_->showInFront();
}

void AppDelegate::showSetup() {
    if (panel_) panel_->close();
    if (!setupWindow_) {
        setup_ = new Setup(model_.view() ? model_.view()->limits : QString());
        setupWindow_ = std::make_unique<Window>(QStringLiteral("Set up your player"), setup_, [this] { quit(); });
    }
    setupWindow_->showInFront();
}

void AppDelegate::showCheck() {
    wantsCheck_ = false;
    if (panel_) panel_->close();
    const auto& view = model_.view();
    if (!checkWindow_) {
        if (!view || !view->check) return;
        check_ = new Check(*view->check, [this](CheckView::Action action) { act(action); });
        checkWindow_ = std::make_unique<Window>(QStringLiteral("Check native DSD"), check_, [this] { quit(); });
        // Closing the window tells the core that the check is over. Hiding it doesn't run this,
        // which is why onViewChange hides it when the core has ended the check itself.
        checkWindow_->closed = [this] { model_.check(CheckView::Action::close); };
    } else if (view && view->check) {
        check_->setCheck(*view->check);
    }
    checkWindow_->showInFront();
}

void AppDelegate::act(CheckView::Action action) {
    switch (action) {
        case CheckView::Action::close:
            // The core hears of this through the window's `closed` closure; calling model_.check
            // here as well would tell it twice.
            if (checkWindow_) checkWindow_->close();
            return;
        case CheckView::Action::save: saveReport(); return;
        case CheckView::Action::open:
        case CheckView::Action::play:
        case CheckView::Action::clean:
        case CheckView::Action::noise:
        case CheckView::Action::nothing:
        case CheckView::Action::stop: model_.check(action); return;
    }
}

void AppDelegate::checkDSD() {
    if (panel_) panel_->close();
    // Set before the model is asked, so that a view that comes during the call already finds it.
    // If the view has a dialogue when the call returns, the window shows at once; otherwise
    // onViewChange shows it with the first view that brings one.
    wantsCheck_ = true;
    model_.check(CheckView::Action::open);
    if (model_.view() && model_.view()->check) showCheck();
}

void AppDelegate::saveReport() {
    const auto& view = model_.view();
    if (!view) return;
    // Composed before the path is asked for, so that the report tells the state at the click,
    // however long the user takes to choose. A missing report or a cancelled dialogue ends the
    // matter without a message.
    const auto report = model_.report(reportHeader(QCoreApplication::applicationVersion(), systemName()));
    if (!report) return;
    const auto path = environment_.dialogs.reportPath(reportFileName(view->dac));
    if (!path) return;
    if (const auto written = writeReport(*path, *report); !written) environment_.dialogs.saveFailed(written.error());
}

void AppDelegate::uninstall() {
    if (uninstalling_ || quitting_) return;
    // The qualified name is needed: inside the class, plain `uninstall` would find this method
    // instead of the free function.
    tray_app::uninstall(UninstallSteps{
        .confirm =
            [this] {
                const bool confirmed = environment_.dialogs.confirmUninstall();
                // From a yes onwards quit() does nothing until the last step below; a no leaves
                // the app running as before.
                uninstalling_ = confirmed;
                return confirmed;
            },
        .closeCheck =
            [this] {
                if (checkWindow_) checkWindow_->close();
            },
        .stopCore = [this](std::function<void()> stopped) { model_.stop(std::move(stopped)); },
        .removeHelper = [this](HelperDone done) { helper_.remove(std::move(done)); },
        .hasLoginItem = [] { return LoginItem::ofThisApp().status() != LoginItem::Status::absent; },
        .removeLoginItem = [] { return LoginItem::ofThisApp().remove().has_value(); },
        .deleteSettings = [] { Preferences().removeAll(); },
        .tell = [this](const UninstallResult& result) { environment_.dialogs.uninstalled(result); },
        .quit =
            [this] {
                // Cleared first, or quit() would return at its own guard and the app would never
                // end.
                uninstalling_ = false;
                quit();
            },
    });
}

void AppDelegate::quit() {
    // An uninstall quits by itself once it is done; a second request waits for the first.
    if (uninstalling_ || quitting_) return;
    // Set before the stop, so that a second request while the core is stopping is ignored. The app
    // ends only when the model reports that it has stopped.
    quitting_ = true;
    model_.stop([this] { environment_.terminate(); });
}

}  // namespace tray_app
