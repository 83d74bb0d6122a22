#include "tray_app/windows/check.hpp"

#include <QBoxLayout>
#include <QPainter>

#include "tray_app/widgets/accessibility.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/focus.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/layout.hpp"
#include "tray_app/widgets/symbol.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

using Fit = Label::Fit;

constexpr int padding = 20;
constexpr int spacing = 16;
constexpr int fontSize = 13;

QWidget* heading(const CheckView& check, QWidget& body) {
    auto* widget = new QWidget(&body);
    widget->setObjectName("heading");
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(0);
    auto* title = new Label(check.title, Theme::text, systemFont(22, QFont::Medium), Fit::wraps);
    title->setObjectName("title");
    titleLine->addWidget(title, 0, Qt::AlignVCenter);
    titleLine->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    if (check.listening) {
        auto* tone = new Symbol(Symbol::Shape::waveform, 18, Theme::good);
        tone->setObjectName("waveform");
        tone->setAccessibleName("The tone is playing");
        titleLine->addWidget(tone, 0, Qt::AlignVCenter);
    }
    stack->addLayout(titleLine);
    auto* text = new Label(check.text, Theme::secondary, systemFont(fontSize), Fit::wraps);
    text->setObjectName("text");
    stack->addWidget(text);

    // Read as one: what is announced, and the tone while it plays.
    readAsOneElement(*widget, Check::announcement(check));
    if (check.listening) widget->setAccessibleDescription("The tone is playing");
    return widget;
}

RaisedButton* button(const CheckView::Button& button, const Check::Act& act, QWidget& parent) {
    auto* made = button.detail ? new RaisedButton(button.label, *button.detail, &parent)
                               : new RaisedButton(button.label, &parent);
    made->setObjectName(QString::fromLatin1(rawValue(button.action)));
    if (button.detail) made->setAccessibleDescription(*button.detail);
    QObject::connect(made, &QAbstractButton::clicked, made, [act, action = button.action] { act(action); });
    return made;
}

}  // namespace

Check::Check(const CheckView& check, Act act, QWidget* parent) : QWidget(parent), check_(check), act_(std::move(act)) {
    setObjectName("check");
    setFont(systemFont(fontSize));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    // Outside the layout, drawing nothing, under the dialogue.
    announcement_ = new QWidget(this);
    announcement_->setObjectName("announcement");
    announcement_->setGeometry(0, 0, 1, 1);
    announcement_->hide();
    build();
}

QString Check::announcement(const CheckView& check) { return check.title + ". " + check.text; }

void Check::setCheck(const CheckView& check) {
    if (check == check_) return;
    check_ = check;
    const QString focused = body_ ? focusedPart(*body_) : QString();
    build();
    focusPart(*body_, focused);
    // Qt's bridge to the desktop's screen readers passes no alert event on; an element
    // with the alert role that is shown anew is what they hear.
    announcement_->hide();
    readAsAlert(*announcement_, announcement(check_));
    announcement_->show();
}

// The answers, those with a detail, stacked large; the others side by side under them.
void Check::build() {
    delete body_;
    body_ = new QWidget(this);
    body_->setObjectName("body");
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    stack->addWidget(heading(check_, *body_));

    auto* answers = new QVBoxLayout;
    answers->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const CheckView::Button& each : check_.buttons) {
        if (each.detail) {
            answers->addWidget(button(each, act_, *body_));
        } else {
            row->addWidget(button(each, act_, *body_), 1);
        }
    }
    const auto place = [stack](QBoxLayout* part, const char* name) {
        if (part->isEmpty()) {
            delete part;
            return;
        }
        part->setObjectName(name);
        stack->addLayout(part);
    };
    place(answers, "answers");
    place(row, "row");

    layout()->addWidget(body_);
    // Shown now, not later as a layout would, so that it can take the focus at once.
    body_->show();
    fitToWidth(*this, fixedWidth);
}

void Check::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again with the window, the alert would be spoken again: only a new dialogue is.
    announcement_->hide();
}

void Check::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::background.in(lookOf(*this))); }

}  // namespace tray_app
