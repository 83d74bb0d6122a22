// The draw mode end to end: the app itself run on a views file, and what it leaves in
// the folder.

#include "tray_app/draw.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "support/drawing.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {
namespace {

// Two minutes in milliseconds for one run of the app. When it is over, run() kills the process and
// reports -1.
constexpr int deadlineMs = 120'000;

// Makes the JSON object of one screen, with the same values each time except for the two
// arguments. `state` goes between quotes unescaped, while `check` is pasted as raw JSON: the
// default gives a JSON null, and `listening` gives a nested object.
std::string view(const std::string& state, const std::string& check = "null") {
    return R"({"state":")" + state +
           R"(","dac":"ACME DAC","status":"Ready","title":"Ready to play","text":"Pick a track","held":false,)"
           R"("button":"none","bit_perfect":false,"quality":"","faults":0,"lowest_buffer_ms":0,"clock":"",)"
           R"("limits":"PCM 384 kHz","notify":null,"check":)" + check +
           R"(,"can_check":true,"dsd_on":false,"confirmed":""})";
}

// A raw JSON object for the `check` argument of view(), not a quoted string. A view that carries
// it gets a window image pair besides its panel pair.
const std::string listening =
    R"({"title":"Listen","text":"Do you hear a tone?","buttons":[{"action":"clean","label":"Clean tone",)"
    R"("detail":"It sounds clean"},{"action":"close","label":"Close"}],"listening":true})";

// The ten images that a successful run writes whatever the views are. Keep them in sorted order
// ('-' comes before '_'), since the test with an empty object compares this list with the sorted
// result of written() directly.
const QStringList fixedFiles{
    "settings-dark.png",         "settings-light.png",     "settings_checked-dark.png",
    "settings_checked-light.png", "settings_dac-dark.png",  "settings_dac-light.png",
    "setup_player-dark.png",     "setup_player-light.png", "setup_player_no_dac-dark.png",
    "setup_player_no_dac-light.png"};

// Each test gets a temporary folder of its own, with views.json and the folder `out` side by side.
// Whatever the app writes outside `out` but still in the temporary folder can therefore be seen
// too.
class DrawMode : public ::testing::Test {
protected:
    // The app with these arguments; its exit status.
    int run(const QStringList& arguments) {
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TESSALINE_APP, arguments);
        // False also when the program could not be started, so that case gives -1 just as a run
        // past the deadline does.
        if (!app.waitForFinished(deadlineMs)) {
            app.kill();
            app.waitForFinished();
            return -1;
        }
        // The exit code means something only after a normal exit. A crash gives -1, so it can't
        // pass for the status 1 that the failure tests expect.
        return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    }

    // Writes the views file anew and runs the app on it. Truncating matters because some tests
    // draw several times, and a shorter text must not keep the tail of a longer one. The check is
    // EXPECT because ASSERT can't be used in a function that returns a value.
    int draw(const std::string& views) {
        QFile file(views_);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(views.data(), static_cast<qint64>(views.size()));
        // Closing flushes the text to the disk before another process reads it.
        file.close();
        return run({"--draw", views_, out_});
    }

    // Everything in the folder, hidden files too.
    QStringList written() const {
        // Hidden and system entries are listed so that a temporary file left behind counts as
        // well. Sorting makes the result comparable with a sorted list.
        auto names = QDir(out_).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }

    // Gives a null image when the file is missing or can't be read as an image.
    QImage image(const QString& name) const { return QImage(QDir(out_).filePath(name)); }

    // Must stay declared before `views_` and `out_`, whose initialisers ask it for their paths.
    // Its destructor removes the folder with all that the app wrote.
    QTemporaryDir folder_;
    QString views_ = folder_.filePath("views.json");
    QString out_ = folder_.filePath("out");

    // The app does not make the output folder itself: a run into a missing one fails, as a test
    // below shows.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(out_)); }
};

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

TEST_F(DrawMode, EveryScreenInBothLooksAtTwiceItsSize) {
    // Only "checking" has a check that is not null, so it alone adds a window. That makes four
    // panel images, two window images and the ten fixed ones, 16 in all.
    ASSERT_EQ(draw("{\"ready\": " + view("ready") + ", \"checking\": " + view("checking", listening) + "}"), 0);
    const QStringList panels{"checking-dark.png", "checking-light.png", "ready-dark.png", "ready-light.png"};
    const QStringList windows{"checking_window-dark.png", "checking_window-light.png"};
    EXPECT_EQ(written(), sorted(panels + windows + fixedFiles));

    for (const QString& name : written()) {
        const QImage drawn = image(name);
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        // Panels are 600 pixels wide, twice 300, and the check windows and fixed screens 800,
        // twice 400.
        EXPECT_EQ(drawn.width(), panels.contains(name) ? 600 : 800) << name.toStdString();
        const Look look = name.endsWith("-dark.png") ? Look::dark : Look::light;
        // A pixel just inside the corner shows the plain background, so an image saved under the
        // name of the other look fails here.
        EXPECT_EQ(drawn.pixelColor(2, 2).rgb(), Theme::background.in(look).rgb()) << name.toStdString();
    }
    // The check window shows its tone playing, in the good colour of each look.
    for (const Look look : {Look::light, Look::dark}) {
        const QImage window = image(look == Look::light ? "checking_window-light.png" : "checking_window-dark.png");
        EXPECT_GT(testing::countNear(window, window.rect(), Theme::good.in(look)), 20);
        const Look other = look == Look::light ? Look::dark : Look::light;
        // None of the other look's colour may appear, which catches a window drawn with the
        // colours of both looks mixed.
        EXPECT_EQ(testing::countNear(window, window.rect(), Theme::good.in(other)), 0);
    }
}

TEST_F(DrawMode, MemberNamesAreTakenAsTheyStandAndAnEmptyObjectGivesTheFixedScreens) {
    ASSERT_EQ(draw("{\"no_dac\": " + view("no_dac") + "}"), 0);
    EXPECT_EQ(written(), sorted(QStringList{"no_dac-dark.png", "no_dac-light.png"} + fixedFiles));
    // removeRecursively() deletes the folder itself too, so it has to be made again before the
    // next run, and in this order.
    ASSERT_TRUE(QDir(out_).removeRecursively() && QDir().mkpath(out_));
    ASSERT_EQ(draw("{}"), 0);
    EXPECT_EQ(written(), fixedFiles);
}

TEST_F(DrawMode, ASecondRunReplacesTheImagesOfTheFirst) {
    // A file that is no image stands where the run will write. A width of 600 afterwards proves it
    // was replaced, and 12 files, the ready pair and the ten fixed ones, that nothing else was
    // left.
    QFile old(QDir(out_).filePath("ready-light.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not an image");
    old.close();
    ASSERT_EQ(draw("{\"ready\": " + view("ready") + "}"), 0);
    EXPECT_EQ(image("ready-light.png").width(), 600);
    EXPECT_EQ(written().size(), 12);
}

TEST_F(DrawMode, AnyFailureWritesNoFileAtAll) {
    std::string missingKey = view("ready");
    // The 14 characters are the whole member: 11 for the quoted key, one for the colon and two for
    // the empty string. The text stays valid JSON, so the run must fail for the missing key and
    // not for its syntax.
    missingKey.replace(missingKey.find(R"("confirmed":"")"), 14, R"("extra":1)");
    // Each text has to fail as a whole, even where a good view stands before the bad one. The NUL
    // is written as a JSON escape, so it appears only once the name is decoded. The long name has
    // 250 characters, and "-light.png" makes it 260, above the 255 bytes that common Linux file
    // systems allow.
    const std::pair<const char*, std::string> cases[] = {
        {"a member without a required key", "{\"ready\": " + view("ready") + ", \"broken\": " + missingKey + "}"},
        {"an unknown state", "{\"odd\": " + view("asleep") + "}"},
        {"not JSON", "{\"ready\": "},
        {"not an object", "[]"},
        {"an empty name", "{\"\": " + view("ready") + "}"},
        {"a dot", "{\".\": " + view("ready") + "}"},
        {"two dots", "{\"..\": " + view("ready") + "}"},
        {"a slash", "{\"ready\": " + view("ready") + ", \"../ready\": " + view("ready") + "}"},
        {"a NUL", "{\"rea\\u0000dy\": " + view("ready") + "}"},
        // Its first image fails after another one was written already.
        {"a name too long for a file", "{\"ready\": " + view("ready") + ", \"" + std::string(250, 'x') + "\": " +
                                           view("ready") + "}"},
    };
    for (const auto& [what, views] : cases) {
        // Exactly 1, since run() gives -1 for a crash or a timeout.
        EXPECT_EQ(draw(views), 1) << what;
        EXPECT_TRUE(written().isEmpty()) << what << ": " << written().join(", ").toStdString();
        // Looks beside the output folder too, where a name such as "../ready" would have put its
        // image.
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files), QStringList{"views.json"}) << what;
    }
}

TEST_F(DrawMode, AMissingFolderOrViewsFileFailsWithNothingWritten) {
    // A good run first, so that the failures after it have images they could damage.
    ASSERT_EQ(draw("{\"ready\": " + view("ready") + "}"), 0);
    const QStringList first = written();
    EXPECT_EQ(run({"--draw", views_, folder_.filePath("missing")}), 1);
    EXPECT_FALSE(QFile::exists(folder_.filePath("missing")));
    EXPECT_EQ(run({"--draw", folder_.filePath("none.json"), out_}), 1);
    EXPECT_EQ(written(), first) << "the images of the first run stay as they were";
}

TEST(DrawArguments, ExactlyDrawAFileAndAFolder) {
    const char* drawing[] = {"tessaline", "--draw", "views.json", "out"};
    const auto paths = drawArguments(4, drawing);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->first, "views.json");
    EXPECT_EQ(paths->second, "out");
    const char* tooFew[] = {"tessaline", "--draw", "views.json"};
    EXPECT_FALSE(drawArguments(3, tooFew));
    const char* tooMany[] = {"tessaline", "--draw", "views.json", "out", "more"};
    EXPECT_FALSE(drawArguments(5, tooMany));
    // Begins with the right option but is longer, so comparing only the start of the argument
    // would let it through.
    const char* other[] = {"tessaline", "--drawn", "views.json", "out"};
    EXPECT_FALSE(drawArguments(4, other));
}

}  // namespace
}  // namespace tray_app
