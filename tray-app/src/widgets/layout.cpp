#include "tray_app/widgets/layout.hpp"

#include <algorithm>

#include <QLayout>
#include <QWidget>

#include "tray_app/widgets/label.hpp"

namespace tray_app {

void alignFirstBaselines(std::initializer_list<QWidget*> items) {
    const auto baseline = [](const QWidget* item) {
        const auto* label = qobject_cast<const Label*>(item);
        const int baseline = label ? label->firstBaseline() : item->sizeHint().height();
        return baseline - item->contentsMargins().top();
    };
    int lowest = 0;
    for (const QWidget* item : items) lowest = std::max(lowest, baseline(item));
    for (QWidget* item : items) {
        QMargins margins = item->contentsMargins();
        margins.setTop(lowest - baseline(item));
        item->setContentsMargins(margins);
    }
}

void layOutAtOnce(QWidget& view) {
    // Outer layouts first: each places the widgets whose own layouts come after it.
    if (QLayout* own = view.layout()) own->activate();
    for (QLayout* inner : view.findChildren<QLayout*>()) {
        if (inner->parentWidget() && inner->parentWidget()->layout() == inner) inner->activate();
    }
}

void fitToWidth(QWidget& view, int width) {
    // A part shown, hidden or changed marks only the layout around it as stale: every
    // layout forgets what it knew before the height is asked for.
    for (QLayout* layout : view.findChildren<QLayout*>()) layout->invalidate();
    QLayout* own = view.layout();
    // Without a text that wraps among what is shown, the height is the same at any width.
    const int height = own->hasHeightForWidth() ? own->totalHeightForWidth(width) : own->totalSizeHint().height();
    view.setFixedSize(width, height);
    layOutAtOnce(view);
}

}  // namespace tray_app
