// The app's entry: the draw mode when the arguments ask for it, otherwise the tray app,
// once per user.

#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    if (const auto paths = tray_app::drawArguments(argc, argv)) {
        return runDrawMode(argc, argv, paths->first, paths->second);
    }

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
