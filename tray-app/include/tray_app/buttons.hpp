#pragma once

// The two button styles: `RaisedButton` for actions, a face that fills the width it is
// given, and `QuietButton` for secondary links, a bare label. Both draw in the colours
// of the look they are shown in, and the whole rectangle takes the click.

#include <QAbstractButton>

namespace tray_app {

class RaisedButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RaisedButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class QuietButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit QuietButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tray_app
