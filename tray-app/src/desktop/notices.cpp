/*
 * Posts notifications to the desktop's notification service, one after another. update() queues a
 * new text, postNext() asks the server for its capabilities and notify() posts the text, after
 * which the answer starts the next round. posting_ stays true through the whole chain, so only one
 * chain runs and the queue keeps its order.
 */
#include "tray_app/desktop/notices.hpp"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "tray_app/desktop/dbus_call.hpp"
#include "tray_app/model/preferences.hpp"

namespace tray_app {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString summary = QStringLiteral("Track not played");
// The app's desktop entry (tessaline.desktop) and icon, so that the desktop shows the
// notification as the app's and applies the user's settings for it.
const QString appName = QStringLiteral("tessaline");
constexpr int serverDefaultTimeout = -1;

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(service, path, interface, method); }

}  // namespace

Notices::Notices(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// No permission is asked for here: "granted" means that a notification server answered the call.
void Notices::requestAuthorization(QObject* context, std::function<void(bool granted)> answered) {
    whenAnswered(bus_, call(QStringLiteral("GetServerInformation")), context,
                 [answered = std::move(answered)](const QDBusPendingCall& reply) { answered(!reply.isError()); });
}

void Notices::update(const PanelView& view) {
    // Playing clears the memory of the last text, so the same text can be shown again if it comes
    // back afterwards.
    if (view.state == PanelView::State::playing) last_.reset();
    // Views that repeat the same text queue it once.
    if (!view.notify || last_ == view.notify) return;
    // This comes before last_ is set: a text held back while the preference is off is not
    // remembered, and a later view that still carries it can show it.
    if (!Preferences().notifies()) return;
    last_ = view.notify;
    waiting_.push_back(*view.notify);
    if (!posting_) postNext();
}

void Notices::postNext() {
    if (waiting_.empty()) {
        posting_ = false;
        return;
    }
    posting_ = true;
    // The server says with each post whether it reads markup in the body; a server that
    // doesn't answer this won't show the notification either.
    whenAnswered(bus_, call(QStringLiteral("GetCapabilities")), this, [this](const QDBusPendingCall& answer) {
        const QString text = waiting_.front();
        // The text leaves the queue before the capabilities are checked, so an error drops this
        // one and the chain moves on.
        waiting_.pop_front();
        const QDBusPendingReply<QStringList> capabilities = answer;
        if (capabilities.isError()) {
            postNext();
            return;
        }
        notify(text, capabilities.value().contains(QStringLiteral("body-markup")));
    });
}

void Notices::notify(const QString& text, bool readsMarkup) {
    QDBusMessage message = call(QStringLiteral("Notify"));
    // shown_ is the number of the notification to replace, so a new one takes the place of the
    // last instead of piling up.
    message << QStringLiteral("Tessaline") << shown_ << appName << summary << (readsMarkup ? text.toHtmlEscaped() : text)
            << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), appName}} << serverDefaultTimeout;
    whenAnswered(bus_, message, this, [this](const QDBusPendingCall& answer) {
        const QDBusPendingReply<uint> number = answer;
        if (!number.isError()) shown_ = number.value();
        postNext();
    });
}

}  // namespace tray_app
