#pragma once

// A line across the width that it is given, 1 high, in the theme's line colour.

#include <QWidget>

namespace tray_app {

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tray_app
