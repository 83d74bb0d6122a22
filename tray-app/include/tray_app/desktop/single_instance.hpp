#pragma once

// One app per user: the first start holds a lock in the user's runtime folder and listens
// beside it; a later start finds the lock taken and asks the first to show itself. The
// kernel lets go of the lock when its holder ends, however it ends.

#include <chrono>
#include <functional>
#include <memory>

#include <QString>

class QLocalServer;

namespace tray_app {

class SingleInstance {
public:
    // `folder`: the user's runtime folder, which only they can write to.
    explicit SingleInstance(const QString& folder);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    bool isFirst() const { return server_ != nullptr; }

    // For a later start: asks the first to show itself; false when it could not be
    // reached within `patience` (it may be starting still).
    bool askFirstToShow(std::chrono::milliseconds patience = std::chrono::seconds(5)) const;

    // For the first: runs for each later start, on this thread.
    std::function<void()> showRequested = [] {};

private:
    QString socketPath_;
    int lock_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tray_app
