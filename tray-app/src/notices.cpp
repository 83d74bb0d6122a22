/*
 * Posts desktop notifications over D-Bus, one at a time. update queues a view's text and starts
 * postNext unless a round is already running. postNext asks for the server's capabilities, notify
 * sends the text, and the answer to that leads back to postNext until the queue is empty.
 * `posting_` marks a running round, and `shown_` carries the last number from the server into the
 * next post.
 */
#include "tray_app/notices.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "tray_app/preferences.hpp"

namespace tray_app {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString summary = QStringLiteral("Track not played");
constexpr int serverDefaultTimeout = -1;

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(service, path, interface, method); }

// Runs `then` later with the finished call on `context`'s thread, unless `context` goes
// first.
void whenAnswered(const QDBusConnection& bus, const QDBusMessage& message, QObject* context,
                  std::function<void(const QDBusPendingCall&)> then) {
    const QDBusPendingCall pending = bus.asyncCall(message);
    // Without a connection the call has failed already, and nothing would tell a watcher.
    if (pending.isFinished()) {
        // Queued rather than called here: without a connection postNext would otherwise call
        // itself deeper for each waiting text.
        QMetaObject::invokeMethod(context, [then = std::move(then), pending] { then(pending); }, Qt::QueuedConnection);
        return;
    }
    // As a child of `context`, the watcher goes with it, and so does the callback.
    auto* watcher = new QDBusPendingCallWatcher(pending, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher* finished) {
                         // The watcher is still emitting its signal here, so it can only be
                         // deleted later.
                         finished->deleteLater();
                         then(*finished);
                     });
}

}  // namespace

Notices::Notices(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void Notices::requestAuthorization(QObject* context, std::function<void(bool granted)> answered) {
    // Nobody is asked for permission: granted means that a server answered without an error.
    whenAnswered(bus_, call(QStringLiteral("GetServerInformation")), context,
                 [answered = std::move(answered)](const QDBusPendingCall& reply) { answered(!reply.isError()); });
}

void Notices::update(const PanelView& view) {
    // Playing forgets the last text. "A" in two views running posts once, but "A", playing, "A"
    // posts twice.
    if (view.state == PanelView::State::playing) last_.reset();
    if (!view.notify || last_ == view.notify) return;
    // Checked before `last_` is set, so a text held back here can still be posted by a later view
    // once notifications are on.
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
        waiting_.pop_front();
        const QDBusPendingReply<QStringList> capabilities = answer;
        if (capabilities.isError()) {
            // The text is already off the queue: it is dropped, and the next one gets its turn.
            postNext();
            return;
        }
        notify(text, capabilities.value().contains(QStringLiteral("body-markup")));
    });
}

void Notices::notify(const QString& text, bool readsMarkup) {
    QDBusMessage message = call(QStringLiteral("Notify"));
    // Passing `shown_` asks the server to replace that notification instead of adding another. The
    // body is escaped only for a server that reads markup; elsewhere the escapes themselves would
    // show.
    message << QStringLiteral("Tessaline") << shown_ << QString() << summary
            << (readsMarkup ? text.toHtmlEscaped() : text) << QStringList() << QVariantMap() << serverDefaultTimeout;
    whenAnswered(bus_, message, this, [this](const QDBusPendingCall& answer) {
        const QDBusPendingReply<uint> number = answer;
        // After an error the earlier number stays, as that notification may still be on screen.
        if (!number.isError()) shown_ = number.value();
        postNext();
    });
}

}  // namespace tray_app
