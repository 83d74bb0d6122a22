/*
 * Lays rows out in a padded column over a background in the current look; the constructor does not
 * call fit(), so the size is settled only when fit() is called, after the rows are in.
 */
#include "tray_app/windows/page.hpp"

#include <QPainter>

#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/layout.hpp"
#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

constexpr int padding = 20;

}  // namespace

Page::Page(int spacing, QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    setFont(systemFont(textSize));
    rows_->setContentsMargins(padding, padding, padding, padding);
    rows_->setSpacing(spacing);
}

void Page::fit() { fitToWidth(*this, fixedWidth); }

void Page::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::background.in(lookOf(*this))); }

}  // namespace tray_app
