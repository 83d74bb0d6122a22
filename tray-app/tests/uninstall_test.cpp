/*
 * Runs `uninstall` against recorded steps and checks their order and the final message. Each
 * action appends its name to `steps`, while `script` decides what the user, the helper and the
 * login item answer. Stopping the core is the one step left open: its callback waits in
 * `coreStopped`, and the later steps can run only after the test calls it. What the user is told
 * ends up in `told`.
 */
#include "tray_app/install/uninstall.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tray_app {
namespace {

using Steps = std::vector<std::string>;

// What the user and the system answer.
struct Script {
    bool confirms = true;
    bool helperRemoves = true;
    bool loginItemThere = true;
    bool loginItemRemoves = true;
};

// Every step notes itself; the core's stop ends only when the test says so.
struct Uninstaller {
    explicit Uninstaller(Script script = {}) : script(script) {}

    Script script;
    Steps steps;
    // Empty until the stop step has run; calling it before that throws std::bad_function_call.
    std::function<void()> coreStopped;
    // None until the tell step runs, so comparing it with a result also fails when nothing was
    // told.
    std::optional<UninstallResult> told;

    // The steps capture `this`, so the Uninstaller must stay in place and outlive them, including
    // the stored callback. Asking whether a login item exists is not recorded, because it changes
    // nothing.
    UninstallSteps make() {
        return UninstallSteps{
            .confirm = [this] { steps.push_back("confirm"); return script.confirms; },
            .closeCheck = [this] { steps.push_back("close the check"); },
            .stopCore = [this](std::function<void()> stopped) {
                steps.push_back("stop the core");
                coreStopped = std::move(stopped);
            },
            .removeHelper = [this](HelperDone done) {
                steps.push_back("remove the helper");
                // Answers within the step itself; the return keeps the refusal below from calling
                // `done` a second time.
                if (script.helperRemoves) return done({});
                done(std::unexpected(HelperError{HelperError::Kind::refused, {}}));
            },
            .hasLoginItem = [this] { return script.loginItemThere; },
            .removeLoginItem = [this] { steps.push_back("remove the login item"); return script.loginItemRemoves; },
            .deleteSettings = [this] { steps.push_back("delete the settings"); },
            .tell = [this](const UninstallResult& result) { steps.push_back("tell"); told = result; },
            .quit = [this] { steps.push_back("quit"); },
        };
    }
};

TEST(Uninstall, CancellingChangesNothing) {
    Uninstaller uninstaller({.confirms = false});
    uninstall(uninstaller.make());
    // Neither a message nor a quit may follow a cancelled confirmation.
    EXPECT_EQ(uninstaller.steps, Steps{"confirm"});
}

TEST(Uninstall, TheCoreStopsFirstAndNothingElseGoesUntilItHasStopped) {
    Uninstaller uninstaller;
    uninstall(uninstaller.make());
    // The outer parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(uninstaller.steps, (Steps{"confirm", "close the check", "stop the core"}));
    ASSERT_TRUE(uninstaller.coreStopped);
    // The helper's answer comes at once here, so all the remaining steps have run when this call
    // returns.
    uninstaller.coreStopped();
    EXPECT_EQ(uninstaller.steps, (Steps{"confirm", "close the check", "stop the core", "remove the helper",
                                        "remove the login item", "delete the settings", "tell", "quit"}));
    EXPECT_EQ(uninstaller.told,
              (UninstallResult{"Tessaline is uninstalled", "You can now delete the app's installed files."}));
}

TEST(Uninstall, WhatCouldNotBeRemovedIsNamedAndTheRestStillGoes) {
    struct Case {
        bool helperRemoves;
        bool loginItemThere;
        bool loginItemRemoves;
        UninstallResult told;
    };
    // Each failure adds its own sentences, the helper's before the login item's, and the advice
    // about the installed files always closes the text. The third row has both failures and so all
    // three parts in that order.
    const Case cases[] = {
        {false, true, true,
         {"Not everything was removed",
          "The system kept the background helper. To turn it off, run \"sudo systemctl disable --now "
          "tessaline-helper.socket\". You can now delete the app's installed files."}},
        {true, true, false,
         {"Not everything was removed",
          "The login item stayed. Delete tessaline.desktop from your autostart folder. You can now delete the "
          "app's installed files."}},
        {false, true, false,
         {"Not everything was removed",
          "The system kept the background helper. To turn it off, run \"sudo systemctl disable --now "
          "tessaline-helper.socket\". The login item stayed. Delete tessaline.desktop from your autostart folder. "
          "You can now delete the app's installed files."}},
        // A login item that was never turned on is left alone and is no failure.
        {true, false, false, {"Tessaline is uninstalled", "You can now delete the app's installed files."}},
    };
    for (const auto& test : cases) {
        // A new recorder for each row, since the counts below would otherwise include earlier
        // rows.
        Uninstaller uninstaller({.helperRemoves = test.helperRemoves,
                                 .loginItemThere = test.loginItemThere,
                                 .loginItemRemoves = test.loginItemRemoves});
        uninstall(uninstaller.make());
        uninstaller.coreStopped();
        EXPECT_EQ(uninstaller.told, test.told);
        // Exactly one: a removal made twice would give false and fail the rows that have a login
        // item.
        const bool touched = std::ranges::count(uninstaller.steps, "remove the login item") == 1;
        EXPECT_EQ(touched, test.loginItemThere);
        // The settings go even when the helper or the login item stayed behind.
        EXPECT_EQ(std::ranges::count(uninstaller.steps, "delete the settings"), 1);
        EXPECT_EQ(uninstaller.steps.back(), "quit");
    }
}

}  // namespace
}  // namespace tray_app
