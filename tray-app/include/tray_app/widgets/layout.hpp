#pragma once

// Two things that the views' layouts need beyond Qt's boxes: rows lined up on their
// texts' baselines, and a view laid out whole before it is ever shown, so that it can be
// drawn into an image (or measured) without an event loop.

#include <initializer_list>

class QWidget;

namespace tray_app {

// Lines up the first baselines of the items of a row whose items sit at its top: each
// item gets the top margin that brings its baseline down to the lowest. A shape that is
// not a text has its bottom edge for a baseline.
void alignFirstBaselines(std::initializer_list<QWidget*> items);

// Gives every widget inside the view its place now. Qt would do it only as each widget
// is first shown or drawn.
void layOutAtOnce(QWidget& view);

// After its parts were added, shown, hidden or changed: the view takes `width` and the
// height that its layout now needs at that width, and every part its place at once.
void fitToWidth(QWidget& view, int width);

}  // namespace tray_app
