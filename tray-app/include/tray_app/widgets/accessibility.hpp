#pragma once

// How assistive technology reads the front end's views: a group of texts can be read as
// one element (the DAC's name and its status are one thing to hear), a decorative
// drawing can be left out, and news can be spoken as an alert.

class QString;
class QWidget;

namespace tray_app {

// From now on the group is one element named `name`; its parts are no longer read apart.
void readAsOneElement(QWidget& group, const QString& name);

// The widget is marked invisible to assistive technology.
void hideFromAccessibility(QWidget& widget);

// The widget is an alert whose text is `text`: a screen reader speaks it as the widget
// is shown.
void readAsAlert(QWidget& widget, const QString& text);

}  // namespace tray_app
