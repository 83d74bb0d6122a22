#pragma once

// The content of one of the app's windows: rows under each other on the theme's
// background, in the default font, at a fixed width, and exactly as high as its rows
// need at that width. It is laid out whole at once, so it can be shown in a window or
// drawn to an image as it stands.

#include <QVBoxLayout>
#include <QWidget>

namespace tray_app {

class Page : public QWidget {
public:
    static constexpr int fixedWidth = 400;
    // The size of the default font.
    static constexpr int textSize = 13;

    explicit Page(int spacing, QWidget* parent = nullptr);

protected:
    QVBoxLayout& rows() { return *rows_; }
    // After rows were added, shown, hidden or changed: the page takes the height that it
    // now needs, and every part its place.
    void fit();
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

}  // namespace tray_app
