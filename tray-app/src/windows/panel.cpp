/*
 * Builds the panel's rows once for a given view and afterwards changes only their texts. The
 * constructor picks the rows and buttons and leaves the changing labels empty; present() then
 * finds them by object name and fills them in. For a later view, take() either updates the texts
 * in place or answers false when the view needs other rows, buttons or colours. Buttons hold a
 * reference to the panel's actions_ and a member pointer, so new actions reach them without a new
 * connection.
 */
#include "tray_app/windows/panel.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "tray_app/widgets/accessibility.hpp"
#include "tray_app/widgets/buttons.hpp"
#include "tray_app/widgets/divider.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/widgets/layout.hpp"
#include "tray_app/widgets/mark.hpp"
#include "tray_app/widgets/symbol.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

using State = PanelView::State;
using Fit = Label::Fit;
using Action = std::function<void()> PanelActions::*;

constexpr int padding = 16;
constexpr int fontSize = 13;
constexpr int captionSize = 12;
// The caption "of 64 ms" and the spoken text in present() write this number out themselves, so all
// three must change together.
constexpr std::uint64_t fullBufferMs = 64;

// The switch has no default and running past it is undefined behaviour, so a new State needs a
// case here.
Theme::Colour stateColour(State state) {
    switch (state) {
        case State::noDac:
        case State::checking:
        case State::ready: return Theme::secondary;
        case State::playing: return Theme::good;
        case State::setup:
        case State::noHelper:
        case State::stuckHelper:
        case State::wrongHelper:
        case State::network:
        case State::problem:
        case State::paused: return Theme::warning;
    }
    std::unreachable();
}

// The action is a pointer to a member of PanelActions, not a copy of the function, so that calls()
// can look the function up at each click.
struct Suggestion {
    QString label;
    Action action;
};

// Depends on the actions as well as the view: openLocalNetwork gives no suggestion while its
// function is empty. That is why take() compares the outcome of this function in addition to
// sameParts().
std::optional<Suggestion> suggestion(const PanelView& view, const PanelActions& actions) {
    switch (view.button) {
        case PanelView::Button::none: return std::nullopt;
        case PanelView::Button::openLoginItems: return Suggestion{"Turn it on", &PanelActions::openLoginItems};
        case PanelView::Button::openLocalNetwork:
            // Calling an empty std::function throws, so the button is left out instead.
            if (!actions.openLocalNetwork) return std::nullopt;
            return Suggestion{"Open firewall settings", &PanelActions::openLocalNetwork};
        case PanelView::Button::showHow: return Suggestion{"Show me how", &PanelActions::showSetup};
        case PanelView::Button::checkDsd:
            // The label is fixed when the button is made; it stays right because a change of state
            // makes take() answer false.
            return Suggestion{view.state == State::checking ? "Show the check" : "Check native DSD",
                              &PanelActions::checkDSD};
    }
    std::unreachable();
}

QString counter(std::uint64_t value) { return QString::number(value); }

// Hands back the same pointer with its own type, so that a widget can be named within the
// expression that creates it. The names matter: present() looks the widgets up by them.
template <typename Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A group of rows: its own widget, so that it can be read as one and found by name.
template <typename Layout>
Layout* group(QWidget& parent, const char* name, int spacing, int topPadding) {
    auto* widget = named(new QWidget(&parent), name);
    auto* layout = new Layout(widget);
    layout->setContentsMargins(0, topPadding, 0, 0);
    layout->setSpacing(spacing);
    // Callers get the layout to fill, and reach the named widget itself through parentWidget().
    return layout;
}

// The button calls the action that the panel holds at the moment of the click.
void calls(QAbstractButton& button, const PanelActions& actions, Action action) {
    // `actions` is captured by reference, so it must outlive the button: pass the panel's
    // actions_, never a temporary. The button is also the connection's context, so the connection
    // ends with it.
    QObject::connect(&button, &QAbstractButton::clicked, &button, [&actions, action] { (actions.*action)(); });
}

// The application's own icon, in the 34 points that the layout gives it: an icon drawn 42
// wide would carry a margin inside its frame, and this icon's tile fills its file.
class AppIcon : public QWidget {
public:
    static constexpr int side = 34;

    explicit AppIcon(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawAppIcon(painter, QRectF(rect()));
    }
};

// A track the width of its column, filled from its leading edge as far as the lowest
// buffer reached, out of the full 64 ms; more than that fills it.
class BufferBar : public QWidget {
public:
    static constexpr int height = 5;

    explicit BufferBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(height);
        // The bar asks for no width of its own and takes what its column gives it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void setLowest(std::uint64_t lowestMs) {
        // An unchanged reading costs no repaint.
        if (lowestMs == lowestMs_) return;
        lowestMs_ = lowestMs;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const Look look = lookOf(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track(rect());
        painter.fillPath(capsule(track), Theme::line.in(look));
        // The cast comes before the division, as whole numbers would give 0 for everything below
        // 64. A reading of 16 ms gives 0.25, so 30 of a 120 wide track; 80 ms is first cut to 64
        // and gives 1.
        const qreal share = static_cast<qreal>(std::min(lowestMs_, fullBufferMs)) / fullBufferMs;
        if (share > 0) painter.fillPath(capsule(QRectF(0, 0, track.width() * share, track.height())), Theme::good.in(look));
    }

private:
    static QPainterPath capsule(const QRectF& box) {
        // Taking the smaller side keeps a very short fill round: 3 wide and 5 high gives a radius
        // of 1.5, where half the height would be 2.5.
        const qreal radius = std::min(box.width(), box.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        return path;
    }

    std::uint64_t lowestMs_ = 0;
};

QWidget* header(const PanelView& view, const PanelActions& actions, QWidget& panel) {
    auto* row = group<QHBoxLayout>(panel, "header", 10, 0);
    QWidget* const widget = row->parentWidget();

    auto* icon = named(new AppIcon(widget), "icon");
    hideFromAccessibility(*icon);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* identity = group<QVBoxLayout>(*widget, "identity", 2, 0);
    identity->addWidget(named(new Label({}, Theme::text, systemFont(15, QFont::Medium), Fit::oneLine), "dac"));
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    // The colour is given only here and present() does not touch it, so a new state needs a new
    // panel.
    auto* dot = named(new Symbol(Symbol::Shape::dot, 7, stateColour(view.state)), "dot");
    auto* status = named(new Label({}, Theme::secondary, systemFont(captionSize), Fit::wraps), "status");
    alignFirstBaselines({dot, status});
    statusLine->addWidget(dot, 0, Qt::AlignTop);
    statusLine->addWidget(status, 1, Qt::AlignTop);
    // The dot and the status label are made without a parent; adding their line to a layout that
    // has a widget gives them one. Until then findChild() could not reach them from the panel.
    identity->addLayout(statusLine);
    row->addWidget(identity->parentWidget(), 0, Qt::AlignVCenter);

    row->addStretch();
    auto* settings = named(new SymbolButton(Symbol::Shape::gearshape, 15, 24, widget), "settings");
    settings->setAccessibleName("Settings");
    settings->setToolTip("Settings");
    calls(*settings, actions, &PanelActions::showSettings);
    row->addWidget(settings, 0, Qt::AlignVCenter);
    return widget;
}

// The title and its text: large while something is loaded, else a heading over a
// paragraph.
QWidget* middle(const PanelView& view, QWidget& panel) {
    // Whatever the state, exactly one "title" and one "text" label must come out of this, since
    // present() fills both without asking. The text stands beside the title while playing, under
    // it while paused, and as a paragraph under a smaller, wrapping title otherwise.
    const bool loaded = view.state == State::playing || view.state == State::paused;
    auto* stack = loaded ? group<QVBoxLayout>(panel, "middle", 6, 16) : group<QVBoxLayout>(panel, "middle", 8, 18);
    if (loaded) {
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(0);
        auto* title = named(new Label({}, Theme::text, systemFont(36, QFont::Medium), Fit::shrinks), "title");
        titleLine->addWidget(title, 0, Qt::AlignTop);
        if (view.state == State::playing) {
            auto* beside = named(new Label({}, Theme::secondary, systemFont(captionSize), Fit::ideal), "text");
            alignFirstBaselines({title, beside});
            // Keeps at least 8 between title and text and takes up the spare width, which pushes
            // the text to the far end.
            titleLine->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
            titleLine->addWidget(beside, 0, Qt::AlignTop);
        }
        stack->addLayout(titleLine);
        if (view.state == State::paused) {
            stack->addWidget(named(new Label({}, Theme::secondary, systemFont(fontSize), Fit::wraps), "text"));
        }
    } else {
        stack->addWidget(named(new Label({}, Theme::text, systemFont(22, QFont::Medium), Fit::wraps), "title"));
        stack->addWidget(named(new Label({}, Theme::secondary, systemFont(fontSize), Fit::wraps), "text"));
    }
    return stack->parentWidget();
}

QWidget* qualityLine(const PanelView& view, QWidget& panel) {
    auto* line = group<QHBoxLayout>(panel, "quality", 6, 4);
    // Colour and symbol are settled at construction, which is why sameParts() compares bitPerfect;
    // only the wording changes later.
    const Theme::Colour colour = view.bitPerfect ? Theme::good : Theme::warning;
    const auto shape = view.bitPerfect ? Symbol::Shape::checkmark : Symbol::Shape::exclamationmarkTriangle;
    auto* symbol = named(new Symbol(shape, fontSize, colour), "qualitySymbol");
    auto* text = named(new Label({}, colour, systemFont(fontSize), Fit::wraps), "qualityText");
    // The symbol sits in the middle of the first line.
    symbol->setContentsMargins(0, (QFontMetrics(text->font()).height() - fontSize) / 2, 0, 0);
    line->addWidget(symbol, 0, Qt::AlignTop);
    line->addWidget(text, 1, Qt::AlignTop);
    return line->parentWidget();
}

QVBoxLayout* column(QWidget& parent, const char* name, const QString& caption, const char* captionName) {
    auto* stack = group<QVBoxLayout>(parent, name, 3, 0);
    // With the width hint ignored, the equal stretch in details() alone shares out the space, so a
    // long count in one column does not narrow the other.
    stack->parentWidget()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(named(new Label(caption, Theme::secondary, systemFont(captionSize), Fit::oneLine), captionName));
    return stack;
}

// Built only for the playing state. Its figures start empty, and present() fills them under the
// same condition.
QWidget* details(QWidget& panel) {
    auto* stack = group<QVBoxLayout>(panel, "details", 12, 12);
    QWidget* const widget = stack->parentWidget();
    stack->addWidget(named(new Divider(widget), "divider"));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    const QFont figure = systemFont(17, QFont::Medium);

    auto* gaps = column(*widget, "gaps", "Gaps", "gapsCaption");
    gaps->addWidget(named(new Label({}, Theme::text, figure, Fit::wraps), "faults"));
    columns->addWidget(gaps->parentWidget(), 1, Qt::AlignTop);

    auto* buffer = column(*widget, "buffer", "Lowest buffer", "bufferCaption");
    auto* reading = new QHBoxLayout;
    reading->setSpacing(4);
    auto* lowest = named(new Label({}, Theme::text, figure, Fit::ideal), "lowestBuffer");
    auto* scale = named(new Label("of 64 ms", Theme::secondary, systemFont(captionSize), Fit::ideal), "bufferScale");
    alignFirstBaselines({lowest, scale});
    reading->addWidget(lowest, 0, Qt::AlignTop);
    reading->addWidget(scale, 0, Qt::AlignTop);
    reading->addStretch();
    buffer->addLayout(reading);
    buffer->addWidget(named(new BufferBar(widget), "bufferBar"));
    columns->addWidget(buffer->parentWidget(), 1, Qt::AlignTop);
    stack->addLayout(columns);

    auto* clock = group<QHBoxLayout>(*widget, "clockRow", 8, 0);
    clock->addWidget(named(new Label("DAC clock", Theme::secondary, systemFont(captionSize), Fit::ideal), "clockCaption"));
    clock->addStretch();
    clock->addWidget(named(new Label({}, Theme::text, systemFont(captionSize), Fit::oneLine), "clock"));
    stack->addWidget(clock->parentWidget());
    return widget;
}

// The suggested action and the return of the DAC; none of it, not even its padding,
// when there is neither.
QWidget* actionsArea(const PanelView& view, const PanelActions& actions, QWidget& panel) {
    const auto suggested = suggestion(view, actions);
    // With a null result the constructor adds no row at all.
    if (!suggested && !view.held) return nullptr;
    auto* stack = group<QVBoxLayout>(panel, "actions", 8, 14);
    if (suggested) {
        auto* button = named(new RaisedButton(suggested->label, stack->parentWidget()), "suggested");
        calls(*button, actions, suggested->action);
        stack->addWidget(button);
    }
    if (view.held) {
        auto* button = named(new RaisedButton("Return DAC to the system", stack->parentWidget()), "returnDAC");
        calls(*button, actions, &PanelActions::returnDAC);
        stack->addWidget(button);
    }
    return stack->parentWidget();
}

QWidget* footer(const PanelActions& actions, QWidget& panel) {
    auto* row = group<QHBoxLayout>(panel, "footer", 8, 16);
    QWidget* const widget = row->parentWidget();
    // The buttons inherit this font from the footer unless they set one of their own.
    widget->setFont(systemFont(captionSize));

    auto* setUp = named(new QuietButton("Set up your player", widget), "setUp");
    calls(*setUp, actions, &PanelActions::showSetup);
    row->addWidget(setUp, 0, Qt::AlignVCenter);
    row->addStretch();
    auto* quit = named(new QuietButton(QStringLiteral("Quit Ctrl+Q"), widget), "quit");
    // The "Ctrl+Q" in the label is plain text; this line is what makes the keys work, so the two
    // must be changed together.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setAccessibleName("Quit Tessaline");
    calls(*quit, actions, &PanelActions::quit);
    row->addWidget(quit, 0, Qt::AlignVCenter);
    return widget;
}

// The parts of a view that decide which rows and buttons the panel has.
bool sameParts(const PanelView& a, const PanelView& b) {
    // Everything the constructor branches on or fixes for good belongs here. From playing to
    // paused, for instance, the quality and details rows have to go, which present() cannot do. A
    // field left out would leave the old rows standing under new texts.
    return a.state == b.state && a.button == b.button && a.held == b.held && a.bitPerfect == b.bitPerfect;
}

}  // namespace

Panel::Panel(const PanelView& view, const PanelActions& actions, QWidget* parent)
    : QWidget(parent), view_(view), actions_(actions) {
    setObjectName("panel");
    setFont(systemFont(fontSize));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(padding, padding, padding, padding);
    // No spacing between rows: each group brings its own top padding, so a part that is left out
    // takes its gap with it.
    rows->setSpacing(0);
    // The member actions_ is passed on, not the parameter, because the buttons keep a reference to
    // it beyond this constructor.
    rows->addWidget(header(view, actions_, *this));
    rows->addWidget(middle(view, *this));
    if (view.state == State::playing) {
        rows->addWidget(qualityLine(view, *this));
        rows->addWidget(details(*this));
    }
    if (QWidget* area = actionsArea(view, actions_, *this)) rows->addWidget(area);
    rows->addWidget(footer(actions_, *this));
    // Comes last, as it looks up by name the widgets made above.
    present();
}

// Answers false, with nothing changed, when this panel's widgets cannot show the view; the caller
// then needs a new Panel. Once sameParts() holds, the suggestions can differ only in being there
// or not: with the button at openLocalNetwork, an action that was empty and is now set calls for a
// button that was never made.
bool Panel::take(const PanelView& view, const PanelActions& actions) {
    if (!sameParts(view, view_) || suggestion(view, actions).has_value() != suggestion(view_, actions_).has_value()) {
        return false;
    }
    // Stored even if the view is the same: std::function objects cannot be compared with each
    // other, and the buttons read from this member at the next click.
    actions_ = actions;
    if (view == view_) return true;
    view_ = view;
    present();
    return true;
}

// Every changing text of the view, each where it is shown and in what is read aloud; a
// text that stays the same is not drawn again.
void Panel::present() {
    const auto show = [this](const char* name, const QString& text) {
        // The result is used without a null check, so each name shown must belong to a Label built
        // for the current state.
        findChild<Label*>(QString::fromLatin1(name))->setText(text);
    };
    const auto readAs = [this](const char* name, const QString& text) {
        readAsOneElement(*findChild<QWidget*>(QString::fromLatin1(name)), text);
    };
    show("dac", view_.dac);
    show("status", view_.status);
    readAs("identity", view_.dac + ", " + view_.status);
    show("title", view_.title);
    show("text", view_.text);
    readAs("middle", view_.title + ", " + view_.text);
    // These widgets exist only in a panel constructed while playing. The test is enough because
    // take() never lets view_.state differ from the state the panel was built for.
    if (view_.state == State::playing) {
        show("qualityText", view_.quality);
        readAs("quality", view_.quality);
        show("faults", counter(view_.faults));
        readAs("gaps", "Gaps, " + counter(view_.faults));
        show("lowestBuffer", counter(view_.lowestBufferMs));
        findChild<BufferBar*>("bufferBar")->setLowest(view_.lowestBufferMs);
        readAs("buffer", "Lowest buffer, " + counter(view_.lowestBufferMs) + ", of 64 ms");
        show("clock", view_.clock);
        readAs("clockRow", "DAC clock, " + view_.clock);
    }
    // Done after all texts are set, since a wrapping label may now need more or fewer lines.
    fitToWidth(*this, fixedWidth);
}

void Panel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::background.in(lookOf(*this))); }

}  // namespace tray_app
