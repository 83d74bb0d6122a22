/*
 * Builds Check windows from CheckView dialogues and examines their widgets, their accessibility
 * interfaces and their pixels. Widgets are found by object name, and a button's name is the raw
 * value of its action, which ties the dialogue's data to what is on screen. Buttons with a detail
 * are answers, stacked from the top down, and those without one share a row. Clicks come back
 * through the callback given to the constructor, while setCheck replaces the dialogue in a window
 * that stays. The stage tests run the layout checks over a set of dialogues, and the rest cover
 * behaviour across changes, screen readers and drawing.
 */
#include "tray_app/windows/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLayout>
#include <QTest>

#include "support/drawing.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/symbol.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

using Action = CheckView::Action;
using testing::countNear;
using testing::drawn;
using testing::nearest;
using testing::pixelsOf;

// Used to turn a button's object name back into its action. An action that is missing here makes
// shownActions fail as soon as a button carries it.
constexpr Action allActions[] = {Action::open,    Action::play, Action::clean, Action::noise,
                                 Action::nothing, Action::stop, Action::save,  Action::close};

const CheckView::Button play{Action::play, "Play the tone", std::nullopt};
const CheckView::Button clean{Action::clean, "Clean tone", QString("A steady whistle, with silence behind it")};
const CheckView::Button noise{Action::noise, "Hiss or noise", QString("Noise as loud as the whistle, or louder")};
const CheckView::Button nothing{Action::nothing, "Nothing", QString("No sound at all")};
const CheckView::Button stop{Action::stop, "Stop", std::nullopt};
const CheckView::Button save{Action::save, QString::fromUtf8("Save report\u2026"), std::nullopt};
// This and `done` have the same action and so the same object name, "close". A dialogue should
// hold only one of them, because a lookup by name finds a single button.
const CheckView::Button notNow{Action::close, "Not now", std::nullopt};
const CheckView::Button done{Action::close, "Done", std::nullopt};

const CheckView before{"Before we start",
                       "Take your headphones off, and turn down your amplifier or speakers. Then play a quiet tone, "
                       "and say what you hear.",
                       {play, notNow},
                       false};
const CheckView listening{"What do you hear?",
                          "The tone is quiet. If you can't hear it, put your headphones on or come closer.",
                          {clean, noise, nothing, stop},
                          true};
const CheckView ended{"What did you hear?", "The tone has ended. You can play it again.",
                      {clean, noise, nothing, play, notNow}, false};
const CheckView confirmed{"Native DSD is on", "Set your player's maximum to DSD256 and PCM 384 kHz.", {save, done},
                          false};

// What shownActions is compared with: it keeps the dialogue's own order within each of the two
// groups.
std::vector<Action> actionsOf(const std::vector<CheckView::Button>& buttons, bool withDetail) {
    std::vector<Action> actions;
    for (const auto& button : buttons)
        if (button.detail.has_value() == withDetail) actions.push_back(button.action);
    return actions;
}

// In the check's coordinates, however deep the widget is nested. QRect's right() and bottom() are
// the last pixel inside, so a button at left 20 that is 360 wide has right() 379. The sums below
// allow for that one pixel.
QRect placeOf(const QWidget& widget, const QWidget& check) {
    return QRect(widget.mapTo(&check, QPoint(0, 0)), widget.size());
}

// The check's buttons with or without a detail, in the order that they are shown: the
// answers from the top down, the others from left to right.
std::vector<Action> shownActions(const Check& check, bool withDetail) {
    std::vector<const RaisedButton*> buttons;
    for (const auto* button : check.findChildren<RaisedButton*>())
        if (button->detail().has_value() == withDetail) buttons.push_back(button);
    // findChildren follows the object tree, which says nothing about places on screen, so the
    // order has to come from the geometry.
    std::sort(buttons.begin(), buttons.end(), [&check, withDetail](const auto* a, const auto* b) {
        const QRect first = placeOf(*a, check);
        const QRect second = placeOf(*b, check);
        return withDetail ? first.top() < second.top() : first.left() < second.left();
    });
    std::vector<Action> actions;
    for (const auto* button : buttons) {
        const auto action = std::find_if(std::begin(allActions), std::end(allActions), [button](Action each) {
            return QString::fromLatin1(rawValue(each)) == button->objectName();
        });
        // A button with an unknown name is reported here and then left out, as there is no action
        // to dereference.
        EXPECT_NE(action, std::end(allActions)) << button->objectName().toStdString();
        if (action != std::end(allActions)) actions.push_back(*action);
    }
    return actions;
}

class CheckStage : public ::testing::TestWithParam<CheckView> {};

TEST_P(CheckStage, ShowsTheDialoguesButtonsInItsOrder) {
    const CheckView& dialogue = GetParam();
    // The window isn't shown in this test, yet its geometry is read, so the layout has to be done
    // by the time the constructor returns.
    const Check check(dialogue, [](Action) {});
    EXPECT_EQ(check.width(), 400);
    const auto* title = check.findChild<Label*>("title");
    const auto* text = check.findChild<Label*>("text");
    EXPECT_EQ(title->text(), dialogue.title);
    EXPECT_EQ(title->font().pixelSize(), 22);
    EXPECT_EQ(title->colour(), Theme::text);
    EXPECT_EQ(title->fit(), Label::Fit::wraps);
    EXPECT_EQ(text->text(), dialogue.text);
    EXPECT_EQ(text->colour(), Theme::secondary);
    EXPECT_EQ(text->fit(), Label::Fit::wraps);

    const auto* waveform = check.findChild<Symbol*>("waveform");
    // The symbol must be absent, not just hidden, when the dialogue isn't listening.
    EXPECT_EQ(waveform != nullptr, dialogue.listening);
    if (waveform) {
        EXPECT_EQ(waveform->shape(), Symbol::Shape::waveform);
        EXPECT_EQ(waveform->colour(), Theme::good);
        EXPECT_EQ(waveform->accessibleName(), "The tone is playing");
        EXPECT_GT(placeOf(*waveform, check).left(), placeOf(*title, check).right() + 8) << "right of the title";
    }

    const std::vector<Action> answers = actionsOf(dialogue.buttons, true);
    const std::vector<Action> others = actionsOf(dialogue.buttons, false);
    EXPECT_EQ(shownActions(check, true), answers);
    EXPECT_EQ(shownActions(check, false), others);
    for (const auto& button : dialogue.buttons) {
        const auto* shown = check.findChild<RaisedButton*>(QString::fromLatin1(rawValue(button.action)));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), button.label);
        EXPECT_EQ(shown->detail(), button.detail);
        // As bottom() is the text's last pixel, this asks for at least 15 free pixels between the
        // text and any button.
        EXPECT_GE(placeOf(*shown, check).top(), placeOf(*text, check).bottom() + 16);
    }

    // Answers span the width inside the padding; the others share it equally.
    std::vector<int> widths;
    for (const auto* button : check.findChildren<RaisedButton*>()) {
        const QRect place = placeOf(*button, check);
        EXPECT_GE(place.left(), 20);
        // The last pixel inside a padding of 20 is 379 in a window 400 wide.
        EXPECT_LE(place.right(), 400 - 20 - 1);
        if (button->detail()) {
            EXPECT_EQ(place.width(), 400 - 2 * 20);
        } else {
            widths.push_back(place.width());
        }
    }
    // A dialogue with only answers leaves `widths` empty, and max_element would then return the
    // end, which must not be dereferenced.
    if (!widths.empty()) {
        // A width that doesn't divide evenly leaves a pixel over: 349 shared by two gives 175 and
        // 174.
        EXPECT_LE(*std::max_element(widths.begin(), widths.end()) - *std::min_element(widths.begin(), widths.end()), 1);
    }
    int lowest = 0;
    for (const auto* button : check.findChildren<RaisedButton*>()) lowest = std::max(lowest, placeOf(*button, check).bottom());
    // If the lowest button ends at pixel 299, the content is 300 high, and with the padding of 20
    // the window must be 320.
    EXPECT_EQ(check.height(), lowest + 1 + 20) << "the height follows the content";
}

// The last two dialogues cover what the first four don't: no row at all, and answers mixed with
// others. From stop, clean, play, noise the answers must come out as clean, noise and the row as
// stop, play.
INSTANTIATE_TEST_SUITE_P(Stages, CheckStage,
                         ::testing::Values(before, listening, ended, confirmed,
                                           CheckView{"Answers only", "Every button has a detail.", {clean, noise}, false},
                                           CheckView{"Mixed", "Kept in order.", {stop, clean, play, noise}, true}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them to be unique, so "What do you hear?" becomes
                             // "What_do_you_hear_". Two titles that differ only in punctuation
                             // would collide.
                             QString name = info.param.title;
                             for (QChar& each : name)
                                 if (!each.isLetterOrNumber()) each = '_';
                             return name.toStdString();
                         });

// The layouts themselves must be missing, since an empty one could still add its spacing to the
// window.
TEST(Check, ADialogueWithoutAnswersHasNoAnswerStackAndOneWithOnlyAnswersNoRow) {
    const Check plain(before, [](Action) {});
    EXPECT_EQ(plain.findChild<QLayout*>("answers"), nullptr);
    EXPECT_NE(plain.findChild<QLayout*>("row"), nullptr);
    const Check answers(CheckView{"Answers", "Only.", {clean, nothing}, true}, [](Action) {});
    EXPECT_NE(answers.findChild<QLayout*>("answers"), nullptr);
    EXPECT_EQ(answers.findChild<QLayout*>("row"), nullptr);
}

TEST(Check, EveryButtonPassesItsOwnActionOn) {
    std::vector<Action> acted;
    const Check check(CheckView{"All", "Every action.", {play, clean, noise, nothing, stop, save, notNow}, false},
                      [&acted](Action action) { acted.push_back(action); });
    const std::vector<Action> expected{Action::play, Action::clean, Action::noise, Action::nothing,
                                       Action::stop, Action::save,  Action::close};
    // The result of findChild is used directly, so each action listed in `expected` needs its
    // button in the dialogue above.
    for (const Action action : expected) check.findChild<QAbstractButton*>(QString::fromLatin1(rawValue(action)))->click();
    EXPECT_EQ(acted, expected) << "save and close too, like any other";
}

TEST(Check, AClickThatBringsTheNextDialogueAtOnceIsSafe) {
    std::unique_ptr<Check> check;
    // The callback replaces the dialogue while the clicked button is still handling its event, so
    // the button must survive until that is over. `check` is captured by reference because it is
    // still empty when the lambda is made.
    check = std::make_unique<Check>(before, [&check](Action) { check->setCheck(listening); });
    QAbstractButton* button = check->findChild<QAbstractButton*>("play");
    // Sends a real press and release through the event system. `button` isn't used afterwards,
    // since the new dialogue has no play button.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(check->check(), listening);
    EXPECT_NE(check->findChild<QWidget*>("waveform"), nullptr);
}

TEST(Check, AnswersAreTextsOfTheirOwn) {
    // Qt would by default show the tags as rich text, and would take the B in "R&B" for a keyboard
    // shortcut. The texts must appear just as they are written.
    const Check check(CheckView{"<b>Bold</b>", "&amp;", {{Action::clean, "R&B", QString("<i>x</i>")}}, false},
                      [](Action) {});
    EXPECT_EQ(check.findChild<Label*>("title")->textFormat(), Qt::PlainText);
    EXPECT_EQ(check.findChild<Label*>("text")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(check.findChild<QAbstractButton*>("clean")->shortcut().isEmpty()) << "an ampersand is no mnemonic";
}

// What a screen reader hears from the check: the desktop's bridge passes no alert event
// on, but speaks an element with the alert role as it is shown. Each time the check's
// alert element is shown, its text as the accessibility interface gives it then.
class Heard : public QObject {
public:
    // Holds on to one element for its whole life, so the check must keep the same "announcement"
    // widget across setCheck and must outlive this object.
    explicit Heard(const Check& check) : alert_(*check.findChild<QWidget*>("announcement")) {
        alert_.installEventFilter(this);
    }
    std::vector<QString> alerts;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false in either case lets the event go on to the widget, so listening doesn't
        // change what is shown.
        if (event->type() != QEvent::Show) return false;
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(&alert_);
        // An element that is shown but has another role, or that is reported as invisible, isn't
        // spoken and so isn't counted.
        if (shown && shown->role() == QAccessible::AlertMessage && !shown->state().invisible) {
            alerts.push_back(shown->text(QAccessible::Name));
        }
        return false;
    }

private:
    QWidget& alert_;
};

TEST(Check, EachNewDialogueIsAnnouncedButNotTheFirst) {
    Check check(before, [](Action) {});
    Heard heard(check);
    check.show();
    EXPECT_TRUE(heard.alerts.empty()) << "the first dialogue shown";
    // Setting an equal dialogue is no change, so it must not speak.
    check.setCheck(before);
    EXPECT_TRUE(heard.alerts.empty()) << "the same dialogue again";

    check.setCheck(listening);
    // The title and the text are joined by a full stop and a space even when the title ends in a
    // question mark, hence "hear?.".
    const QString told = "What do you hear?. The tone is quiet. If you can't hear it, put your headphones on or come closer.";
    ASSERT_EQ(heard.alerts, std::vector<QString>{told});
    EXPECT_EQ(Check::announcement(listening), told);

    CheckView quiet = listening;
    quiet.listening = false;
    check.setCheck(quiet);
    EXPECT_EQ(heard.alerts, (std::vector<QString>{told, told})) << "a change of the tone alone, the same words again";
    EXPECT_EQ(check.findChild<QWidget*>("waveform"), nullptr);

    check.setCheck(confirmed);
    EXPECT_EQ(heard.alerts.back(), "Native DSD is on. Set your player's maximum to DSD256 and PCM 384 kHz.");
    EXPECT_EQ(heard.alerts.size(), 3u);
    // Showing a window also sends a show event to its visible children, so an alert element left
    // visible would be heard again here.
    check.hide();
    check.show();
    EXPECT_EQ(heard.alerts.size(), 3u) << "the window shown again says nothing new";

    // The alert is part of the window, where a screen reader finds it.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&check);
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(check.findChild<QWidget*>("announcement"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parent()->object(), window->object());
    EXPECT_EQ(alert->text(QAccessible::Name), Check::announcement(confirmed));
}

TEST(Check, TheKeyboardFocusStaysOnTheSameAnswerAcrossDialogues) {
    Check check(listening, [](Action) {});
    check.show();
    check.activateWindow();
    // Qt reports a focus widget only for an active window, so the checks below would mean nothing
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&check, 30'000));
    check.findChild<QWidget*>("noise")->setFocus(Qt::TabFocusReason);
    check.setCheck(ended);
    // Looked up again, because the button that had the focus belonged to the previous dialogue and
    // may be gone.
    QWidget* noise = check.findChild<QWidget*>("noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), noise) << "the new dialogue's button";
    check.setCheck(confirmed);
    EXPECT_EQ(check.findChild<QWidget*>("noise"), nullptr);
    // With no button of that name left, the focus may be nowhere or on something else in this
    // window, but not on a widget outside it.
    EXPECT_TRUE(QApplication::focusWidget() == nullptr || check.isAncestorOf(QApplication::focusWidget()));
}

TEST(Check, TheHeadingIsReadAsOne) {
    const Check check(listening, [](Action) {});
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(check.findChild<QWidget*>("heading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(QAccessible::Name), Check::announcement(listening));
    EXPECT_EQ(heading->text(QAccessible::Description), "The tone is playing");
    // With no children, a reader can't come upon the title, the text and the waveform one by one.
    // The playing tone is told through the description instead.
    EXPECT_EQ(heading->childCount(), 0);
}

TEST(Check, DrawsAtTwiceItsSizeInEitherLook) {
    for (const Look look : {Look::light, Look::dark}) {
        for (const CheckView& dialogue : {listening, before}) {
            Check check(dialogue, [](Action) {});
            const QImage image = drawn(check, look);
            EXPECT_EQ(image.size(), check.size() * 2);
            EXPECT_EQ(image.width(), 800);
            EXPECT_EQ(countNear(image, image.rect(), Qt::magenta, 0), 0) << "the whole window is drawn";
            EXPECT_EQ(image.pixelColor(1, 1), Theme::background.in(look));
            EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), Theme::background.in(look));

            const auto* first = check.findChildren<RaisedButton*>().front();
            const QRect face = pixelsOf(*first, check);
            // Six pixels of the image are three of the widget's, as it is drawn at twice its size.
            // The point lies just inside the left edge, at mid height.
            EXPECT_EQ(image.pixelColor(face.left() + 6, face.center().y()), Theme::surface.in(look));

            // The waveform is drawn only while the tone plays, right of the title.
            const QRect titleLine(0, pixelsOf(*check.findChild<QWidget*>("title"), check).top(), image.width(),
                                  pixelsOf(*check.findChild<QWidget*>("title"), check).height());
            const QColor good = Theme::good.in(look);
            if (dialogue.listening) {
                const QRect symbol = pixelsOf(*check.findChild<QWidget*>("waveform"), check);
                // Two checks on one colour: some pixel must come close to it, and more than 40
                // must be near it, so that a stray dot doesn't pass for the waveform.
                EXPECT_LE(nearest(image, symbol, good), 6);
                EXPECT_GT(countNear(image, symbol, good), 40);
            } else {
                // Without a waveform there is no symbol to ask for its place, so the title's line
                // is searched across the whole window.
                EXPECT_EQ(countNear(image, titleLine, good, 30), 0);
            }
        }
    }
}

}  // namespace
}  // namespace tray_app
