/*
 * Exercises BridgeModel against a fake core, one shared object that records the calls it gets and
 * hands out views as JSON texts. A view goes from the fake to the model, which decodes it and
 * passes it to onChange, and the fixture collects it in `published`. The fixture resets the fake
 * before a test and checks afterwards that the core's texts were freed. Notices and stops take
 * effect in later turns of the event loop, so the tests first wait for the fake and then run the
 * loop before they judge the result.
 */
#include "tray_app/model/bridge_model.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include "support/fake_core.hpp"

namespace tray_app {
namespace {

using testing::FakeCore;
using namespace std::chrono_literals;

// Only an upper limit, 30 seconds: qWaitFor returns as soon as its condition holds, so a passing
// test doesn't wait this long.
constexpr int deadlineMs = 30'000;

// A view as the core writes it, with the faults' number and the status as given.
std::string viewText(const std::string& faults, const std::string& status = "Playing, DAC in use") {
    // Both arguments are spliced in as they are. The number goes in without quotes, so that a test
    // can pass "-1" and get JSON that parses but holds no valid count. A quote or backslash in the
    // status would break the JSON.
    return R"({"state":"playing","dac":"ACME DAC","status":")" + status +
           R"(","title":"PCM 44.1 kHz","text":"24-bit","held":true,"button":"none","bit_perfect":true,)"
           R"("quality":"Bit-perfect","faults":)" + faults +
           R"(,"lowest_buffer_ms":64,"clock":"44.1 kHz","limits":"PCM 384 kHz","notify":null,"check":null,)"
           R"("can_check":false,"dsd_on":false,"confirmed":""})";
}

std::string viewJson(std::uint64_t faults, const std::string& status = "Playing, DAC in use") {
    return viewText(std::to_string(faults), status);
}

class BridgeModelTest : public ::testing::Test {
protected:
    // The fake is shared by the whole process, so what one test set or counted would show up in
    // the next without this reset.
    void SetUp() override { fake().reset(); }

    void TearDown() override {
        // The models are locals of the test bodies, so they are already destroyed here, and a text
        // still counted as out has no owner left to free it.
        EXPECT_EQ(fake().textsOut(), 0u) << "a text from the core was not freed";
        // The message is built only when the expectation fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(fake().misuses().empty()) << fake().misuses().front();
    }

    static FakeCore& fake() { return FakeCore::get(); }

    // A model whose every published view lands in `published`.
    void start(BridgeModel& model) {
        // The callback writes to the fixture, which outlives the model in the test's body. It must
        // be set before start, because start itself publishes the first view.
        model.onChange = [this](const PanelView& view) {
            published.push_back(view);
            // Once false, this stays false: a single view on another thread is enough to fail the
            // check, whatever comes after it.
            publishedOnMain = publishedOnMain && QThread::currentThread() == qApp->thread();
        };
        model.start("Tessaline", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", QString::fromUtf8("1234:abcd:0001:le é"));
    }

    bool stopAndWait(BridgeModel& model) {
        bool stopped = false;
        // The callback writes to a local of this function, so the wait has to follow here.
        // qWaitFor runs the event loop meanwhile, which lets a completion queued to this thread
        // arrive.
        model.stop([&stopped] { stopped = true; });
        return QTest::qWaitFor([&stopped] { return stopped; }, deadlineMs);
    }

    std::vector<PanelView> published;
    bool publishedOnMain = true;
};

TEST_F(BridgeModelTest, StartHandsTheCoreItsTextsAndReadsTheFirstView) {
    fake().setView(viewJson(0));
    BridgeModel model;
    start(model);
    ASSERT_TRUE(model.isRunning());
    const auto started = fake().started();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->name, "Tessaline");
    EXPECT_EQ(started->deviceID, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // The two bytes c3 a9 are é in UTF-8, so this shows that the text isn't narrowed to Latin-1 on
    // its way to the core.
    EXPECT_EQ(started->confirmed, "1234:abcd:0001:le \xc3\xa9");
    // The core is given the model's own address as its context, so the model must stay where it is
    // for as long as the core runs.
    EXPECT_EQ(started->context, &model);
    ASSERT_TRUE(model.view());
    EXPECT_EQ(model.view()->quality, "Bit-perfect");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, ViewsArriveOnTheUiThreadInOrder) {
    fake().setView(viewJson(0));
    BridgeModel model;
    start(model);
    constexpr std::uint64_t last = 200;
    for (std::uint64_t faults = 1; faults <= last; ++faults) fake().publish(viewJson(faults));
    // Only the last view is certain to arrive. Notices may be merged while the loop is busy, so
    // 200 of them can give far fewer views.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !published.empty() && published.back().faults == last; }, deadlineMs));
    EXPECT_TRUE(publishedOnMain);
    // Strictly rising numbers rule out both a view out of order and the same view twice, but allow
    // gaps, such as 3 followed by 7.
    for (std::size_t at = 1; at < published.size(); ++at) EXPECT_LT(published[at - 1].faults, published[at].faults);
    // A set of one: every call the fake recorded came from this thread, although the views are
    // announced from elsewhere.
    EXPECT_EQ(fake().callers(), std::set{std::this_thread::get_id()});
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, OnlyViewsThatDifferArePublished) {
    fake().setView(viewJson(0));
    BridgeModel model;
    int redraws = 0;
    QObject::connect(&model, &BridgeModel::viewChanged, [&redraws] { ++redraws; });
    start(model);
    ASSERT_EQ(published.size(), 1u);

    // Two notices of the same view, then one that differs only in its status.
    fake().publish(viewJson(0));
    fake().publish(viewJson(0));
    // Without this wait and the turns of the loop after it, the count could still be 1 just
    // because the notices hadn't arrived yet.
    ASSERT_TRUE(fake().waitPublished());
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(published.size(), 1u);
    fake().publish(viewJson(0, "Paused, DAC in use"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.size() == 2; }, deadlineMs));
    EXPECT_EQ(published.back().status, "Paused, DAC in use");
    // One for the first view and one for the paused one: the signal follows the same rule as
    // onChange, and the two repeats raise neither.
    EXPECT_EQ(redraws, 2);
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, AViewThatDoesNotDecodeIsDroppedAndFreed) {
    fake().setView(viewJson(3));
    BridgeModel model;
    start(model);
    // Three ways to fail: JSON without most of the fields, text that isn't JSON, and a negative
    // number where the count is unsigned. After each, the model must still hold the last good
    // view, with its 3 faults.
    for (const std::string& bad : {std::string(R"({"state":"Ready"})"), std::string("not json"), viewText("-1")}) {
        fake().setView(bad);
        model.refresh();
        ASSERT_TRUE(model.view());
        EXPECT_EQ(model.view()->faults, 3u);
    }
    EXPECT_EQ(published.size(), 1u);
    // One read by start and one by each of the three refreshes. The bad texts were really fetched,
    // and TearDown then checks that they were freed too.
    EXPECT_EQ(fake().viewReads(), 4);
    // Here the core has no view to give at all, which also leaves the last good one in place.
    fake().setView(std::nullopt);
    model.refresh();
    EXPECT_EQ(model.view()->faults, 3u);
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, ACallbackBeforeStartReturnsGivesOneView) {
    fake().setView(viewJson(0));
    // The core announces a view while start is still running. Start must then publish the newer
    // one, with 5 faults, and the notice still queued must not publish it a second time.
    fake().publishAtStart(viewJson(5));
    BridgeModel model;
    start(model);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].faults, 5u);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(published.size(), 1u);
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, RequestsReachTheCoreWithTheirWords) {
    fake().setReport("DAC: ACME");
    BridgeModel model;
    start(model);
    // The fake was given no view, so the model runs without one. Requests don't depend on having a
    // view.
    EXPECT_FALSE(model.view());
    model.returnDAC();
    model.setNeedsApproval(true);
    model.setNeedsApproval(false);
    for (const auto action : {CheckView::Action::open, CheckView::Action::nothing, CheckView::Action::close}) {
        model.check(action);
    }
    EXPECT_EQ(fake().returns(), 1);
    EXPECT_EQ(fake().approvals(), (std::vector{true, false}));
    EXPECT_EQ(fake().checks(), (std::vector<std::string>{"open", "nothing", "close"}));
    // The caller's heading comes first, then a line break, then the core's own text.
    EXPECT_EQ(model.report(QString::fromUtf8("Tessaline 0.1\nLinux é")), QString::fromUtf8("Tessaline 0.1\nLinux é\nDAC: ACME"));
    // With no text from the core there is no report at all, rather than the heading alone.
    fake().setReport(std::nullopt);
    EXPECT_EQ(model.report("Tessaline"), std::nullopt);
    EXPECT_TRUE(stopAndWait(model));
}

TEST_F(BridgeModelTest, StopRunsOffTheUiThreadWhichKeepsServingEvents) {
    BridgeModel model;
    start(model);
    // Keeps the core's stop from finishing until releaseStop, so that the state in between can be
    // examined.
    fake().holdStop();
    bool stopped = false;
    model.stop([&stopped] { stopped = true; });
    // The model counts as stopped from the moment of the request, not from the end of the core's
    // stop.
    EXPECT_FALSE(model.isRunning());
    ASSERT_TRUE(fake().waitStopEntered());

    bool served = false;
    // This timer can fire only if the event loop turns, so it shows that the UI thread isn't
    // blocked by the held stop.
    QTimer::singleShot(0, [&served] { served = true; });
    EXPECT_TRUE(QTest::qWaitFor([&served] { return served; }, deadlineMs));
    EXPECT_FALSE(stopped);

    fake().releaseStop();
    EXPECT_TRUE(QTest::qWaitFor([&stopped] { return stopped; }, deadlineMs));
    EXPECT_EQ(fake().stops(), 1);
    EXPECT_NE(fake().stopThread(), std::this_thread::get_id());
}

TEST_F(BridgeModelTest, AfterStopBeganNothingReachesTheCore) {
    fake().setView(viewJson(0));
    BridgeModel model;
    start(model);
    fake().holdStop();
    fake().publish(viewJson(1));
    ASSERT_TRUE(fake().waitPublished());  // a refresh is queued now
    model.stop({});
    // Taken after the stop began and before the loop turns: if the queued refresh still read a
    // view, the count would rise above this.
    const int reads = fake().viewReads();
    model.returnDAC();
    model.check(CheckView::Action::open);
    model.setNeedsApproval(true);
    EXPECT_EQ(model.report("Tessaline"), std::nullopt);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake().viewReads(), reads);
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(fake().returns(), 0);
    EXPECT_TRUE(fake().checks().empty());

    // A second stop returns at once, but what it was asked to do then waits for the
    // core's stop, so that nobody ends the process in the middle of it.
    bool again = false;
    model.stop([&again] { again = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(again);
    fake().releaseStop();
    EXPECT_TRUE(fake().waitStopped());
    EXPECT_TRUE(QTest::qWaitFor([&again] { return again; }, deadlineMs));
    EXPECT_EQ(fake().stops(), 1);
    bool later = false;
    // No turn of the loop lies between this call and the check, so the callback must run inside
    // stop itself.
    model.stop([&later] { later = true; });
    EXPECT_TRUE(later) << "once stopped, a stop has nothing to wait for";
}

TEST_F(BridgeModelTest, TheCoreStartsOncePerRun) {
    BridgeModel model;
    start(model);
    start(model);
    EXPECT_TRUE(stopAndWait(model));
    // A stopped model can't be started again: this third start leaves it not running.
    start(model);
    EXPECT_FALSE(model.isRunning());
}

TEST_F(BridgeModelTest, ACoreThatDoesNotStartLeavesTheModelEmpty) {
    fake().failStart();
    fake().setReport("DAC: ACME");
    BridgeModel model;
    start(model);
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.view());
    EXPECT_EQ(model.report("Tessaline"), std::nullopt);
    model.refresh();
    EXPECT_EQ(fake().viewReads(), 0);
    bool stopped = false;
    // Nothing was started, so there is nothing to wait for: the callback runs before stop returns,
    // and the core gets no stop call.
    model.stop([&stopped] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(fake().stops(), 0);
}

TEST_F(BridgeModelTest, DestroyingARunningModelStopsItsCore) {
    {
        BridgeModel model;
        start(model);
    }
    EXPECT_EQ(fake().stops(), 1);
    // Zero waiting time: the core's stop must have finished by the time the destructor returned,
    // not merely have begun.
    EXPECT_TRUE(fake().waitStopped(0ms));
}

}  // namespace
}  // namespace tray_app
