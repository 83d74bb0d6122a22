#pragma once

// The two button styles: `RaisedButton` for actions, a face that fills the width it is
// given (and, checkable, one choice of a set, which stands out while chosen), and
// `QuietButton` for secondary links, a bare label. Both draw in the colours
// of the look they are shown in, and the whole rectangle takes the click. Their labels
// are plain text: an ampersand in one is shown, and makes no keyboard mnemonic.

#include <optional>

#include <QAbstractButton>

#include "tray_app/looks/theme.hpp"

namespace tray_app {

class RaisedButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RaisedButton(const QString& text, QWidget* parent = nullptr);
    // An answer: the label in medium weight over its detail, both leading-aligned and
    // wrapped to the width, instead of one centred line.
    RaisedButton(const QString& text, const QString& detail, QWidget* parent = nullptr);

    const std::optional<QString>& detail() const { return detail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> detail_;
};

class QuietButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit QuietButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The colour of what the button shows: darker while it is pressed.
    Theme::Colour labelColour() const;
};

}  // namespace tray_app
