// The C interface: C texts become checked UTF-8 texts, the running core sits behind an
// opaque pointer, and the view and the report go out as texts that the caller frees.
// Nothing may unwind into the C caller, so every entry point catches what the core's
// allocations can throw and answers as for a failure.

#include "app_bridge/ffi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_bridge/app.hpp"
#include "app_bridge/helper_domain.hpp"
#include "helper_link/socket/path.hpp"
#include "util/utf8.hpp"

struct BridgeCore {
    app_bridge::app::App app;
};

namespace app_bridge::ffi {

namespace {

helper_link::client::Client helper_client() {
    if (uses_user_helper()) {
        return helper_link::client::Client::connect_user(std::string(helper_link::socket::helper_service));
    }
    return helper_link::client::Client::connect(std::string(helper_link::socket::helper_service));
}

// A text of the caller's, when it is there and UTF-8.
std::optional<std::string_view> text_in(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    if (!util::utf8::valid(view)) return std::nullopt;
    return view;
}

// A copy the caller owns and gives back to bridge_free_text; null for a text holding NUL,
// which the caller would read as a shorter one.
char* text_out(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

struct Word {
    std::string_view word;
    app_core::check::Code code;
};

// "save" is the front end's own: it saves the report.
using Code = app_core::check::Code;
constexpr Word check_words[] = {
    {"clean", Code::Clean}, {"noise", Code::Noise}, {"nothing", Code::Nothing}, {"open", Code::Open},
    {"play", Code::Play},   {"stop", Code::Stop},   {"close", Code::Close},
};

template <class F, class R = std::invoke_result_t<F>>
R guarded(F f, R failed) noexcept {
    try {
        return f();
    } catch (...) {
        return failed;
    }
}

template <class F>
void guarded(F f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

}  // namespace app_bridge::ffi

using namespace app_bridge;
using ffi::guarded;
using ffi::text_in;
using ffi::text_out;

extern "C" {

BridgeCore* bridge_start(const char* name, const char* device_id, const char* confirmed, BridgeChanged changed,
                         void* context) {
    return guarded(
        [&]() -> BridgeCore* {
            const auto product = text_in(name);
            const auto device = text_in(device_id);
            const auto list = text_in(confirmed);
            if (!product || !device || !list || changed == nullptr) return nullptr;
            auto app = app::App::launch(app::Identity{std::string(*product), std::string(*device)},
                                        ffi::helper_client(),
                                        uac2::confirmed::Confirmed::parse(*list), app::Notifier(changed, context));
            if (!app) return nullptr;
            return new BridgeCore{std::move(*app)};
        },
        static_cast<BridgeCore*>(nullptr));
}

void bridge_stop(BridgeCore* core) {
    if (core == nullptr) return;
    guarded([&] { std::move(core->app).stop(); });
    delete core;
}

char* bridge_view(BridgeCore* core) {
    if (core == nullptr) return nullptr;
    return guarded(
        [&] {
            std::string json;
            json.reserve(128);
            core->app.view().write_json(json);
            return text_out(json);
        },
        static_cast<char*>(nullptr));
}

void bridge_free_text(char* text) { std::free(text); }

void bridge_check(BridgeCore* core, const char* word) {
    const auto given = text_in(word);
    if (core == nullptr || !given) return;
    for (const auto& [known, code] : ffi::check_words) {
        if (*given == known) {
            guarded([&] { core->app.check(code); });
            return;
        }
    }
}

char* bridge_report(BridgeCore* core, const char* header) {
    const auto given = text_in(header);
    if (core == nullptr || !given) return nullptr;
    return guarded(
        [&]() -> char* {
            const auto report = core->app.report(*given);
            return report ? text_out(*report) : nullptr;
        },
        static_cast<char*>(nullptr));
}

void bridge_return_dac(BridgeCore* core) {
    if (core == nullptr) return;
    guarded([&] { core->app.return_dac(); });
}

void bridge_needs_approval(BridgeCore* core, bool needs) {
    if (core == nullptr) return;
    core->app.needs_approval(needs);
}

}  // extern "C"
