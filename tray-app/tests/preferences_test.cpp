/*
 * Checks what Preferences reads from and writes to the settings store, and how it treats values it
 * can't use. The tests work from two sides: `store()` plants or inspects raw keys, while
 * Preferences objects read and write the same keys. A value is often read through a second object,
 * so that it has to come from the store and not from the memory of the first. The last test fixes
 * the words, labels and looks of the appearances.
 */
#include "tray_app/model/preferences.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace tray_app {
namespace {

// Each test starts from an empty store; a new `Preferences` reads it as a later run would.
class PreferencesTest : public ::testing::Test {
protected:
    // Clearing on both sides keeps keys from passing between tests, even when an earlier one
    // stopped halfway.
    void SetUp() override { store().clear(); }
    void TearDown() override { store().clear(); }

    // The same store, seen from outside: the keys as another program would find them.
    static QSettings& store() {
        // Built at the first call, from a test's SetUp, and so after the global test environments
        // have run. As a global object it would choose its folder before they could set
        // XDG_CONFIG_HOME.
        static QSettings settings(QStringLiteral("tessaline"), QStringLiteral("tessaline"));
        return settings;
    }
};

// Takes the bare form only, without braces or capitals.
const QRegularExpression lowerCaseUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

TEST_F(PreferencesTest, AnEmptyStoreReadsAsTheAbsentValues) {
    const Preferences preferences;
    EXPECT_FALSE(preferences.notifies());
    EXPECT_EQ(preferences.confirmed(), QString());
    EXPECT_EQ(preferences.appearance(), Appearance::mac);
    // Comes after the three reads, so a getter that wrote its default back would show here.
    EXPECT_TRUE(store().allKeys().isEmpty()) << "reading stores nothing";
}

TEST_F(PreferencesTest, TheDeviceIdentifierIsMadeOnceAndKept) {
    // This object is a temporary, gone before the next one is asked for the identifier.
    const QString made = Preferences().deviceID();
    EXPECT_TRUE(lowerCaseUuid.match(made).hasMatch()) << made.toStdString();
    EXPECT_EQ(store().value("deviceID").toString(), made);
    EXPECT_EQ(Preferences().deviceID(), made);
}

TEST_F(PreferencesTest, AStoredIdentifierThatIsNotAUuidIsReplaced) {
    // Several of these are near misses. Three have exactly 36 characters, the length of a UUID,
    // but hold a `g`, lack a hyphen or wear braces, so a check of the length wouldn't catch them.
    // The last starts with a whole UUID and goes on after a line break, so a check of the
    // beginning wouldn't either.
    for (const QString& stored : {QString(), QStringLiteral("not-a-uuid"), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"),
                                 QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg"),
                                 QStringLiteral("0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0a"),
                                 QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1}"),
                                 QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\r\nX: y")}) {
        store().setValue("deviceID", stored);
        const QString made = Preferences().deviceID();
        EXPECT_TRUE(lowerCaseUuid.match(made).hasMatch()) << stored.toStdString();
        EXPECT_EQ(store().value("deviceID").toString(), made);
    }
}

TEST_F(PreferencesTest, AStoredUuidKeepsItsIdentityInLowerCase) {
    store().setValue("deviceID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(Preferences().deviceID(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // The lower-case form is written back too, not only returned.
    EXPECT_EQ(store().value("deviceID").toString(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

TEST_F(PreferencesTest, OnlyTheFirstLaunchEverIsTheFirst) {
    Preferences preferences;
    // Asking uses the answer up: the first call records the launch, so the second gives false on
    // the same object as well as on a new one.
    EXPECT_TRUE(preferences.isFirstLaunch());
    EXPECT_FALSE(preferences.isFirstLaunch());
    EXPECT_FALSE(Preferences().isFirstLaunch());
}

TEST_F(PreferencesTest, RemovingAllMakesTheNextStartAFirstOneWithANewIdentity) {
    Preferences preferences;
    const QString identity = preferences.deviceID();
    preferences.setNotifies(true);
    // The first launch is used up before the removal, so that the later true can only come from
    // the removal.
    EXPECT_TRUE(preferences.isFirstLaunch());
    preferences.removeAll();
    // Brings this view of the store in line with the disk before it is inspected. A write still
    // pending here would be carried out and bring the file back.
    store().sync();
    EXPECT_TRUE(store().allKeys().isEmpty());
    EXPECT_FALSE(QFile::exists(store().fileName()));
    Preferences later;
    EXPECT_TRUE(later.isFirstLaunch());
    EXPECT_FALSE(later.notifies());
    EXPECT_NE(later.deviceID(), identity);
}

// The settings file keeps no types: what was stored as a Boolean comes back as its word.
TEST_F(PreferencesTest, BooleansReadBackFromTheirWords) {
    store().setValue("launched", "true");
    store().setValue("notifies", "true");
    Preferences preferences;
    EXPECT_FALSE(preferences.isFirstLaunch());
    EXPECT_TRUE(preferences.notifies());
    // Changed while `preferences` exists: the getter has to read the store at each call, not keep
    // what it read before.
    store().setValue("notifies", "false");
    EXPECT_FALSE(preferences.notifies());
}

TEST_F(PreferencesTest, WrittenValuesComeBack) {
    // Commas, semicolons, quotes and letters outside ASCII have to be escaped in a settings file;
    // unescaped, a comma would split the value into a list.
    const QString confirmed = QStringLiteral("2d87:c002:0100:be 1234:abcd:0001:le, \"quoted\"; é");
    {
        Preferences preferences;
        preferences.setNotifies(true);
        preferences.setConfirmed(confirmed);
        preferences.setAppearance(Appearance::dark);
    }
    const Preferences preferences;
    EXPECT_TRUE(preferences.notifies());
    EXPECT_EQ(preferences.confirmed(), confirmed);
    EXPECT_EQ(preferences.appearance(), Appearance::dark);
}

TEST_F(PreferencesTest, OnlyTheExactAppearanceWordsAreTaken) {
    // A capital, a trailing space or an unknown word falls back to mac, the value for an absent
    // key.
    const std::pair<const char*, Appearance> cases[] = {
        {"light", Appearance::light}, {"dark", Appearance::dark}, {"mac", Appearance::mac},
        {"Dark", Appearance::mac},    {"dark ", Appearance::mac}, {"system", Appearance::mac},
    };
    for (const auto& [stored, appearance] : cases) {
        store().setValue("appearance", stored);
        EXPECT_EQ(Preferences().appearance(), appearance) << stored;
    }
}

TEST_F(PreferencesTest, AValueOfAnotherTypeReadsAsAbsent) {
    store().setValue("notifies", "yes");
    store().setValue("confirmed", QStringList{"a", "b"});
    // As an index into allAppearances, 2 would be dark; only the words count, so it reads as mac.
    store().setValue("appearance", 2);
    const Preferences preferences;
    EXPECT_FALSE(preferences.notifies());
    EXPECT_EQ(preferences.confirmed(), QString());
    EXPECT_EQ(preferences.appearance(), Appearance::mac);
}

TEST(Appearance, CasesInPickerOrderWithTheirLabelsAndLooks) {
    ASSERT_EQ(allAppearances.size(), 3u);
    EXPECT_EQ(rawValue(allAppearances[0]), "mac");
    EXPECT_EQ(label(allAppearances[0]), "Same as system");
    // No look of its own, because this choice follows the system.
    EXPECT_EQ(look(allAppearances[0]), std::nullopt);
    EXPECT_EQ(rawValue(allAppearances[1]), "light");
    EXPECT_EQ(label(allAppearances[1]), "Light");
    EXPECT_EQ(look(allAppearances[1]), Look::light);
    EXPECT_EQ(rawValue(allAppearances[2]), "dark");
    EXPECT_EQ(label(allAppearances[2]), "Dark");
    EXPECT_EQ(look(allAppearances[2]), Look::dark);
}

}  // namespace
}  // namespace tray_app
