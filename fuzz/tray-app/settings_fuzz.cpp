// The app's stored settings are the user's own file, which anything of the user's may
// edit: any value the settings store can give back (a text, also one that isn't valid
// UTF-16, a Boolean, a list, bytes, a number, nothing) reads as a setting of its kind or
// as absent. A device identity read is a lower-case UUID that reads as itself again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "tray_app/model/preferences.hpp"

namespace {

QVariant value_of(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const auto length = static_cast<qsizetype>(size - 1);
    switch (data[0] % 6) {
    case 0: return QString::fromUtf8(rest, length);
    case 1: {  // any UTF-16 units
        QString units(length / 2, Qt::Uninitialized);
        std::memcpy(units.data(), rest, static_cast<std::size_t>(length / 2) * 2);
        return units;
    }
    case 2: return length > 0 && (rest[0] & 1) != 0;
    case 3: return QString::fromUtf8(rest, length).split(QChar(u'\0'));
    case 4: return QByteArray(rest, length);
    default: {
        qlonglong number = 0;
        std::memcpy(&number, rest, std::min<std::size_t>(sizeof number, size - 1));
        return number;
    }
    }
}

bool lower_hex_or_dash(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'-'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tray_app;
    const QVariant value = value_of(data, size);
    (void)stored::boolean(value);
    if (value.typeId() != QMetaType::QString && !stored::text(value).isEmpty()) __builtin_trap();
    if (const auto id = stored::deviceID(value)) {
        if (id->size() != 36 || !std::all_of(id->begin(), id->end(), lower_hex_or_dash)) __builtin_trap();
        if (stored::deviceID(QVariant(*id)) != id) __builtin_trap();
    }
    (void)stored::appearance(value);
    return 0;
}
