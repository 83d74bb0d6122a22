#pragma once

// A switch-style toggle with its label: the label fills the row from the leading edge,
// the switch sits at the trailing edge, and the whole row takes the click. It draws in
// the colours of the look it is shown in.

#include <QAbstractButton>

namespace tray_app {

class Toggle : public QAbstractButton {
public:
    explicit Toggle(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // Where the switch is drawn, inside the row.
    QRect switchRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tray_app
