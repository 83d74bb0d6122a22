#include "tray_app/model/bridge_model.hpp"

#include <memory>
#include <string>
#include <utility>

#include <QByteArray>
#include <QMetaObject>

namespace tray_app {

namespace {

// A text from the core, given back to it exactly once.
struct FreeText {
    void operator()(char* text) const { bridge_free_text(text); }
};
using CoreText = std::unique_ptr<char, FreeText>;

}  // namespace

BridgeModel::BridgeModel(QObject* parent) : QObject(parent) {}

BridgeModel::~BridgeModel() {
    if (stopping_.joinable()) stopping_.join();
    if (bridge_) bridge_stop(std::exchange(bridge_, nullptr));
}

void BridgeModel::start(const QString& name, const QString& deviceID, const QString& confirmed) {
    // One core per run: a second one would race the first one's stop.
    if (started_) return;
    started_ = true;
    const QByteArray nameText = name.toUtf8();
    const QByteArray deviceText = deviceID.toUtf8();
    const QByteArray confirmedText = confirmed.toUtf8();
    bridge_ = bridge_start(nameText.constData(), deviceText.constData(), confirmedText.constData(),
                           &BridgeModel::changed, this);
    refresh();
}

void BridgeModel::changed(void* context) {
    if (!context) return;
    QMetaObject::invokeMethod(static_cast<BridgeModel*>(context), &BridgeModel::refresh, Qt::QueuedConnection);
}

void BridgeModel::refresh() {
    if (!bridge_) return;
    const CoreText text(bridge_view(bridge_));
    if (!text) return;
    auto decoded = decodePanelView(std::string_view(text.get()));
    if (!decoded || view_ == *decoded) return;
    view_ = std::move(*decoded);
    // The observers may refresh again; each of them gets this view as it was.
    const PanelView published = *view_;
    emit viewChanged();
    onChange(published);
}

void BridgeModel::returnDAC() {
    if (bridge_) bridge_return_dac(bridge_);
}

void BridgeModel::setNeedsApproval(bool needsApproval) {
    if (bridge_) bridge_needs_approval(bridge_, needsApproval);
}

void BridgeModel::check(CheckView::Action action) {
    if (!bridge_) return;
    const std::string word(rawValue(action));
    bridge_check(bridge_, word.c_str());
}

std::optional<QString> BridgeModel::report(const QString& header) {
    if (!bridge_) return std::nullopt;
    const QByteArray headerText = header.toUtf8();
    const CoreText text(bridge_report(bridge_, headerText.constData()));
    if (!text) return std::nullopt;
    return QString::fromUtf8(text.get());
}

void BridgeModel::stop(std::function<void()> stopped) {
    if (stopped) whenStopped_.push_back(std::move(stopped));
    // Whoever asks while the core stops waits for it, so that nobody ends the process
    // in the middle of the stop.
    if (stopUnderWay_) return;
    BridgeCore* const core = std::exchange(bridge_, nullptr);
    if (!core) {
        for (const auto& waiting : std::exchange(whenStopped_, {})) waiting();
        return;
    }
    stopUnderWay_ = true;
    stopping_ = std::thread([this, core] {
        bridge_stop(core);
        QMetaObject::invokeMethod(
            this,
            [this] {
                stopUnderWay_ = false;
                for (const auto& waiting : std::exchange(whenStopped_, {})) waiting();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tray_app
