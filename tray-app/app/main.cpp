// The app's entry: the draw mode when the arguments ask for it, otherwise the tray app,
// once per user.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>

#include "tray_app/app_delegate.hpp"
#include "tray_app/draw.hpp"
#include "tray_app/desktop/quit_signals.hpp"
#include "tray_app/desktop/single_instance.hpp"

namespace {

// Offscreen, without an event loop, a tray, a bus or a core.
int runDrawMode(int argc, char** argv, const QString& views, const QString& folder) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto drawn = tray_app::draw(views, folder);
    if (!drawn) {
        std::fprintf(stderr, "tessaline: %s\n", drawn.error().text().c_str());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

constexpr const char* help =
    "usage: tessaline [--draw VIEWS.json FOLDER]\n"
    "Plays music from a UPnP or DLNA player on this computer straight to a USB DAC,\n"
    "bit-perfect, through its helper (tessaline-helper). It lives in the system tray, or in\n"
    "a window where there is none; started again, it shows its panel. Without a display it\n"
    "runs offscreen. TESSALINE_HELPER_DOMAIN=user: it uses the helper of this user's own\n"
    "domain (tessaline-helper --user) instead of the system's.\n"
    "\n"
    "  --draw VIEWS.json FOLDER   draw every screen to PNG files in FOLDER, and end\n"
    "  --help                     show this, and end\n"
    "  --version                  show the version, and end\n";

// Qt would abort without a display; the app can still serve players offscreen.
void offscreenWithoutADisplay() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fputs("tessaline: no display (DISPLAY and WAYLAND_DISPLAY are unset), so it runs offscreen\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto paths = tray_app::drawArguments(argc, argv)) {
        return runDrawMode(argc, argv, paths->first, paths->second);
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
        return EXIT_SUCCESS;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("tessaline " TESSALINE_VERSION "\n", stdout);
        return EXIT_SUCCESS;
    }

    offscreenWithoutADisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessaline"));
    QApplication::setApplicationVersion(QStringLiteral(TESSALINE_VERSION));
    // The app lives in the tray: closing its last window doesn't end it.
    QApplication::setQuitOnLastWindowClosed(false);

    tray_app::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    if (!instance.isFirst()) {
        if (instance.askFirstToShow()) return EXIT_SUCCESS;
        std::fprintf(stderr, "tessaline: another copy runs but does not answer\n");
        return EXIT_FAILURE;
    }

    tray_app::AppDelegate delegate(tray_app::AppDelegate::Environment::ofThisSystem());
    instance.showRequested = [&delegate] { delegate.showPanel(); };
    const tray_app::QuitSignals quitSignals([&delegate] { delegate.quit(); });
    // The start-up runs in the event loop, so that it can already end it.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.launch(); });
    return app.exec();
}
