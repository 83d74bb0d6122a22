/*
 * Keeps a handful of preferences in a QSettings store and turns whatever comes back into a usable
 * value. Each getter reads a raw QVariant and passes it through a function in `stored`, which
 * treats a missing or malformed value like an unset one. The setters write straight to the store.
 * Two of the readers, deviceID and isFirstLaunch, also write, so calling them changes what is
 * kept.
 */
#include "tray_app/model/preferences.hpp"

#include <QFile>
#include <QUuid>
#include <QVariant>

namespace tray_app {

namespace {

const QString deviceIDKey = QStringLiteral("deviceID");
const QString launchedKey = QStringLiteral("launched");
const QString notifiesKey = QStringLiteral("notifies");
const QString confirmedKey = QStringLiteral("confirmed");
const QString appearanceKey = QStringLiteral("appearance");

bool isHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The standard 36-character form, 8-4-4-4-12 hexadecimal digits.
bool isUuid(const QString& text) {
    if (text.size() != 36) return false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // The dashes follow from the group lengths: 8, then 8+1+4 = 13, then 18 and 23.
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? text[at] != u'-' : !isHex(text[at])) return false;
    }
    return true;
}

QString word(Appearance appearance) {
    const auto raw = rawValue(appearance);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

namespace stored {

// The settings file keeps no types: a Boolean comes back as its word once it was read
// from disk, and as itself before.
bool boolean(const QVariant& value) {
    // Only a real Boolean or the exact word "true" counts; a number, "True" or a missing value
    // reads as false.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String("true");
}

QString text(const QVariant& value) { return value.typeId() == QMetaType::QString ? value.toString() : QString(); }

std::optional<QString> deviceID(const QVariant& value) {
    const QString stored = text(value);
    if (!isUuid(stored)) return std::nullopt;
    return stored.toLower();
}

Appearance appearance(const QVariant& value) {
    const QString stored = text(value);
    // A missing or unknown word matches nothing and falls through to the mac appearance.
    for (const Appearance appearance : allAppearances) {
        if (stored == word(appearance)) return appearance;
    }
    return Appearance::mac;
}

}  // namespace stored

Preferences::Preferences() : settings_(QStringLiteral("tessaline"), QStringLiteral("tessaline")) {}

QString Preferences::deviceID() {
    const QVariant value = settings_.value(deviceIDKey);
    // Upper-case digits keep the identity that players know; the core takes lower case.
    if (const auto lower = stored::deviceID(value)) {
        // Writes only when lower-casing changed something, so an identity already in lower case
        // costs no write.
        if (*lower != stored::text(value)) settings_.setValue(deviceIDKey, *lower);
        return *lower;
    }
    // Without braces the text has the 36 characters isUuid accepts; with them it would have 38,
    // and every call would make a new identity.
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    settings_.setValue(deviceIDKey, made);
    return made;
}

bool Preferences::isFirstLaunch() {
    // Read before the write below: the first call returns true, and later ones return false until
    // removeAll.
    const bool launched = stored::boolean(settings_.value(launchedKey));
    settings_.setValue(launchedKey, true);
    return !launched;
}

bool Preferences::notifies() const { return stored::boolean(settings_.value(notifiesKey)); }

void Preferences::setNotifies(bool notifies) { settings_.setValue(notifiesKey, notifies); }

QString Preferences::confirmed() const { return stored::text(settings_.value(confirmedKey)); }

void Preferences::setConfirmed(const QString& confirmed) { settings_.setValue(confirmedKey, confirmed); }

Appearance Preferences::appearance() const { return stored::appearance(settings_.value(appearanceKey)); }

void Preferences::setAppearance(Appearance appearance) {
    settings_.setValue(appearanceKey, word(appearance));
}

void Preferences::removeAll() {
    settings_.clear();
    // Flushes the pending clear first, since a write left for later would bring the removed file
    // back.
    settings_.sync();
    QFile::remove(settings_.fileName());
}

}  // namespace tray_app
