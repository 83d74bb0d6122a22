#pragma once

// How assistive technology reads the front end's views: a group of texts can be read as
// one element (the DAC's name and its status are one thing to hear), and a decorative
// drawing can be left out.

class QString;
class QWidget;

namespace tray_app {

// From now on the group is one element named `name`; its parts are no longer read apart.
void readAsOneElement(QWidget& group, const QString& name);

// The widget is marked invisible to assistive technology.
void hideFromAccessibility(QWidget& widget);

}  // namespace tray_app
