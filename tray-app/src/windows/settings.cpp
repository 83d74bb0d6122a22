/*
 * Builds the settings page and keeps its switches in step with the preferences, the login item and
 * the desktop's answer about notifications. A click on a switch goes to a handler that changes the
 * state fields, and present() then writes those fields to the widgets and refits the page. The
 * appearance picker reports through its button group instead, which also fires when present()
 * checks a segment, so its handler ignores a value that is already current. The DAC and app
 * buttons just call the actions passed in.
 */
#include "tray_app/windows/settings.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>

#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/divider.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/toggle.hpp"

namespace tray_app {

namespace {

constexpr int rowSpacing = 18;
constexpr int lineSpacing = 4;  // between a switch and its message line
constexpr int messageSize = 12;
constexpr int titleSpacing = 8;    // between the picker's title and its segments
constexpr int segmentSpacing = 4;
constexpr int buttonSpacing = 8;   // in both rows of buttons, so that their columns line up

QString nameOf(Appearance appearance) {
    const auto raw = rawValue(appearance);
    return QStringLiteral("appearance.") + QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

Label* messageLine(const QString& text, const QString& name) {
    auto* line = new Label(text, Theme::warning, systemFont(messageSize), Label::Fit::wraps);
    line->setObjectName(name);
    return line;
}

// Buttons in a row take equal shares of it whatever their labels, so that the columns
// of two rows line up.
RaisedButton* sharing(RaisedButton* button) {
    // Ignored drops the label's width from the layout's reckoning, so the equal stretch factors
    // given by the callers decide the widths alone.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return button;
}

RaisedButton* button(const QString& text, const QString& name, std::function<void()> action) {
    auto* made = sharing(new RaisedButton(text));
    made->setObjectName(name);
    // The button is also the connection's context, so the action lives as long as the button does.
    QObject::connect(made, &QAbstractButton::clicked, made, [action = std::move(action)] { action(); });
    return made;
}

QHBoxLayout* buttonRow(QWidget* parent = nullptr) {
    // With a parent, the row becomes that widget's layout. Without one, the caller has to add it
    // to another layout, which then owns it.
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(buttonSpacing);
    return row;
}

// A switch with the line under it that explains what went wrong.
QVBoxLayout* withMessage(Toggle* toggle, Label* message) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(lineSpacing);
    stack->addWidget(toggle);
    stack->addWidget(message);
    return stack;
}

}  // namespace

// The starting values are read from preferences_ and loginItem_ during initialisation. Members are
// initialised in the order of their declaration, so those two have to be declared before the
// fields that read them.
Settings::Settings(bool hasDAC, bool canCheckAgain, SettingsActions actions, LoginItem loginItem, Notices& notices,
                   QWidget* parent)
    : Page(rowSpacing, parent),
      actions_(std::move(actions)),
      loginItem_(std::move(loginItem)),
      notices_(notices),
      appearance_(preferences_.appearance()),
      atLogin_(loginItem_.status()),
      notifies_(preferences_.notifies()) {
    // The title over its segments, which take a third of the width each: beside the title
    // the longest label would not fit its segment.
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("appearance"));
    picker->setAccessibleName(QStringLiteral("Appearance"));
    auto* pickerRows = new QVBoxLayout(picker);
    pickerRows->setContentsMargins(0, 0, 0, 0);
    pickerRows->setSpacing(titleSpacing);
    pickerRows->addWidget(new Label(QStringLiteral("Appearance"), Theme::text, font(), Label::Fit::ideal));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(segmentSpacing);
    appearances_.setExclusive(true);
    for (const Appearance appearance : allAppearances) {
        auto* segment = sharing(new RaisedButton(label(appearance)));
        segment->setObjectName(nameOf(appearance));
        segment->setCheckable(true);
        // One choice of three: a radio button to assistive technology.
        segment->setAutoExclusive(true);
        // The enum's value serves as the button's id, so that the toggle handler and present() can
        // go from one to the other by a cast.
        appearances_.addButton(segment, static_cast<int>(appearance));
        segments->addWidget(segment, 1);
    }
    pickerRows->addLayout(segments);
    connect(&appearances_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A change of choice toggles two segments, the old one off and the new one on. Just the
        // second one names the new choice.
        if (checked) chooseAppearance(static_cast<Appearance>(id));
    });
    rows().addWidget(picker);

    openAtLogin_ = new Toggle(QStringLiteral("Open at login"));
    openAtLogin_->setObjectName(QStringLiteral("openAtLogin"));
    // clicked comes from the user's action and not from setChecked(), so present() can set the
    // switch without starting another change.
    connect(openAtLogin_, &QAbstractButton::clicked, this, [this](bool on) { setOpensAtLogin(on); });
    loginFailure_ = messageLine(QStringLiteral("Your autostart folder didn't allow this. Try again."), QStringLiteral("loginFailed"));
    rows().addLayout(withMessage(openAtLogin_, loginFailure_));

    notifications_ = new Toggle(QStringLiteral("Notify me when a track can't be played"));
    notifications_->setObjectName(QStringLiteral("notifications"));
    connect(notifications_, &QAbstractButton::clicked, this, [this](bool on) { setNotifies(on); });
    refusal_ = messageLine(QStringLiteral("Your desktop shows no notifications. Turn them on in its notification "
                                          "settings, then turn this on again."),
                           QStringLiteral("noticesRefused"));
    rows().addLayout(withMessage(notifications_, refusal_));

    rows().addWidget(new Divider);

    dacRow_ = new QWidget;
    dacRow_->setObjectName(QStringLiteral("dacRow"));
    // The buttons sit in a widget of their own, so that setDAC() can hide the whole row at once.
    auto* dacButtons = buttonRow(dacRow_);
    checkAgain_ = button(QStringLiteral("Check native DSD again"), QStringLiteral("checkAgain"), [this] { actions_.checkDSD(); });
    dacButtons->addWidget(checkAgain_, 1);
    dacButtons->addWidget(button(QStringLiteral("Save DAC report…"), QStringLiteral("saveReport"), [this] { actions_.saveReport(); }), 1);
    rows().addWidget(dacRow_);

    auto* appButtons = buttonRow();
    appButtons->addWidget(button(QStringLiteral("Set up your player"), QStringLiteral("showSetup"), [this] { actions_.showSetup(); }), 1);
    appButtons->addWidget(button(QStringLiteral("Uninstall…"), QStringLiteral("uninstall"), [this] { actions_.uninstall(); }), 1);
    rows().addLayout(appButtons);

    // Someone may have changed the login item meanwhile, in the desktop's own settings.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        atLogin_ = loginItem_.status();
        present();
    });

    // Hidden before present(), whose final fit() then counts just the rows that show.
    dacRow_->setHidden(!hasDAC);
    checkAgain_->setHidden(!canCheckAgain);
    present();
}

void Settings::setDAC(bool hasDAC, bool canCheckAgain) {
    dacRow_->setHidden(!hasDAC);
    checkAgain_->setHidden(!canCheckAgain);
    fit();
}

void Settings::chooseAppearance(Appearance appearance) {
    // present() checks the current segment, which ends up here through the button group. Without
    // this test, opening the page would already call changeAppearance.
    if (appearance == appearance_) return;
    appearance_ = appearance;
    actions_.changeAppearance(appearance);
}

void Settings::setOpensAtLogin(bool on) {
    loginFailed_ = !(on ? loginItem_.enable() : loginItem_.remove());
    // The status is read again instead of taken from the switch: after a failed attempt the switch
    // goes back to what is really set, with the message under it.
    atLogin_ = loginItem_.status();
    present();
}

// Saves the wish at once and takes it back if the desktop refuses. The counter ties each answer to
// its request: after on (1), off (2) and on (3), a refusal of request 1 finds the counter at 3 and
// is dropped, while a refusal of request 3 turns the switch off and shows the message.
void Settings::setNotifies(bool on) {
    notifies_ = on;
    preferences_.setNotifies(on);
    noticesRefused_ = false;
    const unsigned change = ++notifiesChanges_;
    // Comes before the request, so that an old refusal message is gone while the answer is
    // awaited.
    present();
    if (!on) return;
    notices_.requestAuthorization(this, [this, change](bool granted) {
        // The user changed the switch again meanwhile: this answer is about a wish that is gone.
        if (granted || change != notifiesChanges_) return;
        notifies_ = false;
        preferences_.setNotifies(false);
        noticesRefused_ = true;
        present();
    });
}

// The one place where state reaches the switches and their messages. Hiding or showing a message
// changes the page's height, so fit() comes last.
void Settings::present() {
    appearances_.button(static_cast<int>(appearance_))->setChecked(true);
    openAtLogin_->setChecked(atLogin_ == LoginItem::Status::enabled);
    loginFailure_->setHidden(!loginFailed_);
    notifications_->setChecked(notifies_);
    refusal_->setHidden(!noticesRefused_);
    fit();
}

}  // namespace tray_app
