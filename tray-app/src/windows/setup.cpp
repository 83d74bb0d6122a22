/*
 * Builds a page of three numbered steps for setting up a player, with a heading above and a
 * closing line below. The texts of the second step depend on the DAC's limits, so that step is
 * kept and setLimits() rewrites it later, while the other two are laid out once and left alone.
 * Each row is also given a single spoken text made of its number, title and detail, which has to
 * be renewed whenever those change. Each change of text ends with fit().
 */
#include "tray_app/windows/setup.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "tray_app/widgets/accessibility.hpp"
#include "tray_app/looks/fonts.hpp"
#include "tray_app/widgets/label.hpp"
#include "tray_app/looks/look.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

using Fit = Label::Fit;

constexpr int rowSpacing = 16;
constexpr int headingSize = 22;
constexpr int numberSize = 12;
constexpr int discSide = 24;
constexpr int stepSpacing = 12;  // between the disc and the step's texts
constexpr int textSpacing = 3;   // between a step's title and its detail
constexpr int textTopPadding = 4;

const QString rateSentences = QStringLiteral(
    "In the settings of Tessaline, they are called Maximum DSD Rate and Maximum PCM Rate. "
    "Audirvana then converts only what your DAC can't play.");

QString rateTitle(const QString& limits) {
    // Limits of "PCM 384 kHz" give "Set the highest rates to PCM 384 kHz". Empty limits mean that
    // no rates are known, and the title then names none.
    return limits.isEmpty() ? QStringLiteral("Set the highest rates") : QStringLiteral("Set the highest rates to ") + limits;
}

QString rateDetail(const QString& limits) {
    // Without limits, the request to connect the DAC comes before the usual sentences instead of
    // replacing them.
    return limits.isEmpty() ? QStringLiteral("Connect your DAC to see its rates here. ") + rateSentences : rateSentences;
}

// The step's number, centred on a filled circle.
class Disc : public QWidget {
public:
    explicit Disc(int number) : number_(QString::number(number)) {
        // The number is painted and not a label's text, so assistive technology learns it from
        // this name alone.
        setAccessibleName(number_);
        setFixedSize(discSide, discSide);
        setFont(systemFont(numberSize, QFont::Medium));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Looked up at each paint, so a repaint after a change of look picks up the new colours.
        const Look look = lookOf(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No pen while the circle is drawn, or it would get an outline. The text needs one again,
        // in its own colour.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surface.in(look));
        painter.drawEllipse(rect());
        painter.setPen(Theme::text.in(look));
        painter.drawText(rect(), Qt::AlignCenter, number_);
    }

private:
    QString number_;
};

// A step's parts are named for finding them: "step2", "step2.number", "step2.title".
QString partName(int number, const char* part = nullptr) {
    const QString step = QStringLiteral("step%1").arg(number);
    return part ? step + u'.' + QLatin1String(part) : step;
}

}  // namespace

// One numbered step, in a row of its own.
class Setup::Step {
public:
    // Makes the row and its labels but doesn't own them: the row has no parent until the caller
    // adds it to a layout, and the page's widgets own it from then on. The Step just keeps
    // pointers for changing the texts later.
    Step(int number, const QString& title, const QString& detail)
        : number_(number),
          row_(new QWidget),
          title_(new Label(title, Theme::text, systemFont(Page::textSize, QFont::Medium), Fit::wraps)),
          detail_(new Label(detail, Theme::secondary, systemFont(Page::textSize), Fit::wraps)) {
        row_->setObjectName(partName(number));
        auto* layout = new QHBoxLayout(row_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(stepSpacing);
        auto* disc = new Disc(number);
        disc->setObjectName(partName(number, "number"));
        // Keeps the disc beside the first line when the title or the detail wraps to several.
        layout->addWidget(disc, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, textTopPadding, 0, 0);
        texts->setSpacing(textSpacing);
        title_->setObjectName(partName(number, "title"));
        detail_->setObjectName(partName(number, "detail"));
        texts->addWidget(title_);
        texts->addWidget(detail_);
        layout->addLayout(texts, 1);
        name();
    }

    QWidget* row() const { return row_; }

    // The spoken text is a copy put together from both labels, so it has to be made again after
    // they change.
    void set(const QString& title, const QString& detail) {
        title_->setText(title);
        detail_->setText(detail);
        name();
    }

private:
    // Heard as one element: the number, the title and the detail.
    void name() {
        // The two strings go in through one arg() call, which fills both places in a single pass.
        // A "%1" within the title would otherwise be taken for a place to fill.
        readAsOneElement(*row_, QStringLiteral("%1. %2. %3").arg(number_).arg(title_->text(), detail_->text()));
    }

    int number_;
    QWidget* row_;
    Label* title_;
    Label* detail_;
};


Setup::Setup(const QString& limits, QWidget* parent) : Page(rowSpacing, parent) {
    auto* heading = new Label(QStringLiteral("Set up Audirvana"), Theme::text, systemFont(headingSize, QFont::Medium),
                              Fit::wraps);
    heading->setObjectName(QStringLiteral("heading"));
    rows().addWidget(heading);

    // The Step is a temporary and is gone after this statement; its row stays, owned by the page.
    // The third step works the same way.
    rows().addWidget(Step(1, QStringLiteral("Choose Tessaline"),
                          QStringLiteral("In the list of audio devices, it's under Network devices."))
                         .row());
    // Kept as a member because setLimits() needs its labels again.
    rateStep_ = std::make_unique<Step>(2, rateTitle(limits), rateDetail(limits));
    rows().addWidget(rateStep_->row());
    rows().addWidget(
        Step(3, QStringLiteral("Start at a low volume"),
             QStringLiteral("Audirvana's volume moves your DAC's own volume control, so the music stays bit-perfect at "
                            "any level. If your DAC has no volume control, use the one on your amplifier."))
            .row());

    auto* closing = new Label(QStringLiteral("Other players that can play to a UPnP or DLNA device work the same way."),
                              Theme::secondary, systemFont(textSize), Fit::wraps);
    closing->setObjectName(QStringLiteral("closing"));
    rows().addWidget(closing);
    fit();
}

// Defined here, where Step is a complete type, as the unique_ptr's deleter needs.
Setup::~Setup() = default;

void Setup::setLimits(const QString& limits) {
    rateStep_->set(rateTitle(limits), rateDetail(limits));
    fit();
}

}  // namespace tray_app
