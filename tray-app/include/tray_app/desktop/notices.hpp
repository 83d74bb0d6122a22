#pragma once

// The "Track not played" notification, through the desktop's notification server on the
// session bus. Each new text that the core reports raises one notification, which takes
// the place of the one shown before. Posts go out one at a time, so that each knows the
// number of the one before it; nothing here waits for the server.

#include <deque>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "tray_app/model/panel_view.hpp"

namespace tray_app {

class Notices : public QObject {
public:
    explicit Notices(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Whether notifications can be shown: true once a notification server answers, false
    // when none does. `answered` runs later on this thread, and never once `context` is gone.
    void requestAuthorization(QObject* context, std::function<void(bool granted)> answered);

    // With every new view: posts its notify text when it is new and the user wants it.
    void update(const PanelView& view);

private:
    void postNext();
    void notify(const QString& text, bool readsMarkup);

    QDBusConnection bus_;
    std::optional<QString> last_;   // the text of the last notification posted; none after playing
    std::deque<QString> waiting_;   // texts to post, oldest first
    bool posting_ = false;
    uint shown_ = 0;                // the server's number of the last notification, 0 for none
};

}  // namespace tray_app
