/*
 * Changes how assistive technology sees chosen widgets. The public functions mark a widget with a
 * dynamic property, and a factory registered with Qt reads it when the widget's accessible
 * interface is first asked for. A marked widget gets an Element; others are left to Qt's usual
 * handling.
 */
#include "tray_app/widgets/accessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace tray_app {

namespace {

// Which widgets the factory below answers for, and how.
constexpr const char* readAsProperty = "tessalineReadAs";
enum class ReadAs { oneElement = 1, hidden = 2, alert = 3 };

QAccessible::Role roleOf(ReadAs readAs) {
    switch (readAs) {
        case ReadAs::oneElement:
        case ReadAs::hidden: return QAccessible::StaticText;
        case ReadAs::alert: return QAccessible::AlertMessage;
    }
    return QAccessible::StaticText;
}

// Reports no children by any route, so a reader meets the widget as a single item and doesn't step
// into the labels inside it. All four child methods have to agree on that.
class Element : public QAccessibleWidget {
public:
    Element(QWidget* widget, ReadAs readAs) : QAccessibleWidget(widget, roleOf(readAs)), readAs_(readAs) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The widget stays visible on screen; only its accessible state says otherwise.
        if (readAs_ == ReadAs::hidden) state.invisible = true;
        return state;
    }

private:
    ReadAs readAs_;
};

QAccessibleInterface* elementFor(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant readAs = widget->property(readAsProperty);
    // Null means this factory has no answer, and Qt goes on to its others.
    if (!readAs.isValid()) return nullptr;
    // Qt keeps the interface in its own cache and deletes it.
    return new Element(widget, static_cast<ReadAs>(readAs.toInt()));
}

// The property has to be set before anything asks for the widget's interface, which
// is then made once and kept.
void mark(QWidget& widget, ReadAs readAs) {
    // A static local's initialiser runs once, so the factory is installed with the first mark.
    static const bool installed = [] {
        QAccessible::installFactory(elementFor);
        return true;
    }();
    (void)installed;
    widget.setProperty(readAsProperty, static_cast<int>(readAs));
}

}  // namespace

void readAsOneElement(QWidget& group, const QString& name) {
    // Marked before it is named: setting the name sends an accessibility event, which can already
    // ask for the interface.
    mark(group, ReadAs::oneElement);
    group.setAccessibleName(name);
}

void hideFromAccessibility(QWidget& widget) { mark(widget, ReadAs::hidden); }

void readAsAlert(QWidget& widget, const QString& text) {
    mark(widget, ReadAs::alert);
    widget.setAccessibleName(text);
}

}  // namespace tray_app
