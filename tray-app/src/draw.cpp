/*
 * Renders the app's windows to PNG files without showing them, from a JSON file of panel views.
 * The work runs in three stages: readScreens() decodes the views, drawAll() draws each screen and
 * a fixed set of settings and setup windows in both looks, and writeAll() stores the results. The
 * images stay in memory between the last two, so an error in reading or drawing leaves the folder
 * untouched. An error at any stage ends the run and carries a kind and a detail.
 */
#include "tray_app/draw.hpp"

#include <cstdio>
#include <memory>
#include <vector>

#include <QBuffer>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <nlohmann/json.hpp>

#include "tray_app/windows/check.hpp"
#include "tray_app/desktop/login_item.hpp"
#include "tray_app/desktop/notices.hpp"
#include "tray_app/windows/panel.hpp"
#include "tray_app/model/panel_view.hpp"
#include "tray_app/windows/settings.hpp"
#include "tray_app/windows/setup.hpp"
#include "tray_app/looks/theme.hpp"

namespace tray_app {

namespace {

// Image pixels per unit of view size: a view of 300 by 200 gives an image of 600 by 400.
constexpr int scale = 2;

std::unexpected<DrawError> failure(DrawError::Kind kind, std::string detail) {
    return std::unexpected(DrawError{kind, std::move(detail)});
}

struct Image {
    QString fileName;
    QByteArray png;
};

struct Screen {
    std::string name;
    PanelView view;
};

// A member's name becomes the start of a file name in the folder, so it must name no
// other place.
bool isStem(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The file or image and what went wrong with it.
std::string cause(const QString& what, const QFileDevice& file) {
    return what.toStdString() + ": " + file.errorString().toStdString();
}

std::expected<std::vector<Screen>, DrawError> readScreens(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return failure(DrawError::Kind::read, cause(path, file));
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so the error has to be checked
    // separately.
    if (file.error() != QFileDevice::NoError) return failure(DrawError::Kind::read, cause(path, file));
    // With exceptions turned off, invalid JSON gives a discarded value, which the object check
    // below turns into an error. The ordered type keeps the screens in the file's order.
    const auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) return failure(DrawError::Kind::decode, path.toStdString() + " holds no JSON object");
    std::vector<Screen> screens;
    for (const auto& [name, value] : json.items()) {
        if (!isStem(name)) return failure(DrawError::Kind::name, "\"" + name + "\" can't name a file");
        auto view = decodePanelViewValue(value);
        if (!view) return failure(DrawError::Kind::decode, "\"" + name + "\": " + view.error().text());
        screens.push_back({name, std::move(*view)});
    }
    return screens;
}

std::expected<Image, DrawError> encode(QWidget& view, Look look, const std::string& name) {
    // The look is part of the name, so the two images of a screen don't overwrite each other:
    // "idle" gives idle-light.png and idle-dark.png.
    const QString fileName = QString::fromStdString(name) + (look == Look::light ? "-light.png" : "-dark.png");
    const QImage image = drawScreen(view, look);
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return failure(DrawError::Kind::image, fileName.toStdString());
    }
    return Image{fileName, std::move(png)};
}

std::expected<std::vector<Image>, DrawError> drawAll(const std::vector<Screen>& screens) {
    // Drawn screens stay still: their buttons do nothing and nothing reaches a bus.
    Notices notices{QDBusConnection(QStringLiteral("tessaline-draw-has-no-bus"))};
    const auto loginItem = LoginItem::ofThisApp();
    std::vector<Image> images;
    for (const Look look : {Look::light, Look::dark}) {
        for (const auto& screen : screens) {
            Panel panel(screen.view, PanelActions{});
            auto image = encode(panel, look, screen.name);
            if (!image) return std::unexpected(image.error());
            images.push_back(std::move(*image));
            // A view that carries a check gets a second image, of the check's own window. The
            // suffix "_window" keeps its name apart from the panel's.
            if (!screen.view.check) continue;
            Check check(*screen.view.check, [](CheckView::Action) {});
            image = encode(check, look, screen.name + "_window");
            if (!image) return std::unexpected(image.error());
            images.push_back(std::move(*image));
        }
        struct Fixed {
            const char* name;
            std::unique_ptr<QWidget> view;
        };
        // Made anew for each look, so no widget carries styling over from the previous one.
        Fixed fixed[] = {
            {"settings", std::make_unique<Settings>(false, false, SettingsActions{}, loginItem, notices)},
            {"settings_dac", std::make_unique<Settings>(true, false, SettingsActions{}, loginItem, notices)},
            {"settings_checked", std::make_unique<Settings>(true, true, SettingsActions{}, loginItem, notices)},
            {"setup_player", std::make_unique<Setup>(QStringLiteral("DSD256 and PCM 384 kHz"))},
            {"setup_player_no_dac", std::make_unique<Setup>(QString())},
        };
        for (auto& [name, view] : fixed) {
            auto image = encode(*view, look, name);
            if (!image) return std::unexpected(image.error());
            images.push_back(std::move(*image));
        }
    }
    return images;
}

// Every image goes into a file of its own beside its final one first; only when all of
// them are there do they take their names.
std::expected<void, DrawError> writeAll(const std::vector<Image>& images, const QString& folder) {
    // The folder has to exist already and is not created here.
    const QDir into(folder);
    if (!QFileInfo(folder).isDir()) return failure(DrawError::Kind::write, folder.toStdString() + " is no folder");
    std::vector<std::pair<QString, QString>> written;  // the part written, and its final path
    const auto removeParts = [&written] {
        for (const auto& entry : written) QFile::remove(entry.first);
    };
    for (const auto& image : images) {
        const QString tag = QString::number(QRandomGenerator::global()->generate(), 16);
        // The part lies in the target folder, so that renaming it stays within one file system.
        // The leading dot hides it, and the random tag keeps runs apart: .idle-light.png.3f2a.part
        // is such a name.
        const QString part = into.filePath(u'.' + image.fileName + u'.' + tag + QStringLiteral(".part"));
        QFile file(part);
        // NewOnly makes opening fail if the name is taken, so an existing file is never
        // overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            removeParts();
            return failure(DrawError::Kind::write, cause(image.fileName, file));
        }
        // Listed only once it has been opened, so that cleaning up removes nothing but files made
        // here, including one that is half written.
        written.emplace_back(part, into.filePath(image.fileName));
        if (file.write(image.png) != image.png.size() || !file.flush()) {
            file.close();
            removeParts();
            return failure(DrawError::Kind::write, cause(image.fileName, file));
        }
    }
    for (std::size_t at = 0; at < written.size(); ++at) {
        const auto& [part, final] = written[at];
        // rename() replaces an older image of that name, whereas QFile::rename() would refuse.
        if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(final).constData()) != 0) {
            // Images that were renamed before the failure keep their final names; the failed part
            // and those after it are removed. If the third of five fails, two new images stay.
            for (std::size_t rest = at; rest < written.size(); ++rest) QFile::remove(written[rest].first);
            return failure(DrawError::Kind::write, final.toStdString() + " could not take its name");
        }
    }
    return {};
}

}  // namespace

std::string DrawError::text() const {
    std::string what;
    switch (kind) {
        case Kind::read: what = "the views could not be read"; break;
        case Kind::decode: what = "the views could not be decoded"; break;
        case Kind::name: what = "a screen's name is not a file name"; break;
        case Kind::image: what = "an image could not be made"; break;
        case Kind::write: what = "the images could not be written"; break;
    }
    // The detail follows the general message after a colon, as in "the images could not be
    // written: out is no folder".
    return detail.empty() ? what : what + ": " + detail;
}

QImage drawScreen(QWidget& view, Look look) {
    setLook(view, look);
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // A view without a size, or memory that can't be had, gives a null image, which encode()
    // reports as an error.
    if (image.isNull()) return image;
    // Painting goes on in the view's own units and is scaled up to fill the larger image. Without
    // this the view would cover only its top left quarter.
    image.setDevicePixelRatio(scale);
    image.fill(Theme::background.in(look));
    view.render(&image);
    return image;
}

std::expected<void, DrawError> draw(const QString& viewsPath, const QString& folder) {
    const auto screens = readScreens(viewsPath);
    if (!screens) return std::unexpected(screens.error());
    const auto images = drawAll(*screens);
    if (!images) return std::unexpected(images.error());
    return writeAll(*images, folder);
}

std::optional<std::pair<QString, QString>> drawArguments(int argc, const char* const* argv) {
    // Matches only the exact form of program, --draw, views file and folder. Anything else gives
    // nullopt, which is no error but means that no drawing was asked for.
    if (argc != 4 || QByteArrayView(argv[1]) != "--draw") return std::nullopt;
    return std::pair{QFile::decodeName(argv[2]), QFile::decodeName(argv[3])};
}

}  // namespace tray_app
