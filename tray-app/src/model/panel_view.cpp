/*
 * Decodes the JSON text of a panel view into a PanelView, or into an error that names the field at
 * fault. decodePanelView() parses, decodePanelViewValue() fills the struct through Fields, and the
 * read functions check each value's type, with nested ones for the check and its buttons. Fields
 * remembers the first failure and lets the remaining reads run, so result() has to come last, as
 * it chooses between the value and the error. The rawValue() functions supply the words that
 * enumerations are matched against.
 */
#include "tray_app/model/panel_view.hpp"

#include <map>
#include <utility>

namespace tray_app {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
using Decoded = std::expected<T, ViewDecodeError>;

std::unexpected<ViewDecodeError> failure(ViewDecodeError::Kind kind, std::string where) {
    return std::unexpected(ViewDecodeError{kind, std::move(where)});
}

// Every enumeration's words come from its `rawValue`, which ends with the empty word
// past its last value.
template <class E>
std::optional<E> fromRawValue(std::string_view word) {
    for (int index = 0;; ++index) {
        // Counts up from 0, so the values must be consecutive. A value whose rawValue() is empty
        // ends the search and hides those after it.
        const auto candidate = static_cast<E>(index);
        const auto raw = rawValue(candidate);
        if (raw.empty()) return std::nullopt;
        if (raw == word) return candidate;
    }
}

Decoded<QString> readText(const Json& value, const std::string& where) {
    if (!value.is_string()) return failure(ViewDecodeError::Kind::wrongType, where);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

Decoded<bool> readBool(const Json& value, const std::string& where) {
    if (!value.is_boolean()) return failure(ViewDecodeError::Kind::wrongType, where);
    return value.get<bool>();
}

// Only integer tokens count: 1.0, 1e2 and 2^64 (which the parser keeps as a double)
// are refused with the fractions, so no count is ever rounded.
Decoded<std::uint64_t> readCount(const Json& value, const std::string& where) {
    // The parser keeps non-negative integers as unsigned, so the full range up to
    // 18446744073709551615 arrives here intact.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;  // "-0"
    // A number of the wrong sort, such as -3 or 2.5, is badNumber; something that is no number,
    // such as "7" in quotes, is wrongType.
    if (value.is_number()) return failure(ViewDecodeError::Kind::badNumber, where);
    return failure(ViewDecodeError::Kind::wrongType, where);
}

template <class E>
Decoded<E> readWord(const Json& value, const std::string& where) {
    if (!value.is_string()) return failure(ViewDecodeError::Kind::wrongType, where);
    if (const auto word = fromRawValue<E>(value.get_ref<const std::string&>())) return *word;
    return failure(ViewDecodeError::Kind::unknownWord, where);
}

Decoded<CheckView> readCheck(const Json& value, const std::string& where);

// The members of one object, found by the field that their converted key names. The
// first failure is kept; the reads after it give placeholders that are never used.
class Fields {
public:
    Fields(const Json& object, std::string where) : where_(std::move(where)) {
        // Only pointers are kept, so the object must outlive this Fields. If two keys convert to
        // the same name, such as "can_check" and "canCheck", the later one wins.
        for (const auto& [key, value] : object.items()) members_[convertFromSnakeCase(key)] = &value;
    }

    // A null isn't treated as absent here: it goes to the reader, which refuses it as the wrong
    // type.
    template <class T, class Read>
    T required(std::string_view key, Read read) {
        const auto path = pathOf(key);
        const Json* value = find(key);
        if (!value) {
            fail(failure(ViewDecodeError::Kind::missing, path));
            return T{};
        }
        return take<T>(read(*value, path));
    }

    // Absent and null both give none.
    template <class T, class Read>
    std::optional<T> optional(std::string_view key, Read read) {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::nullopt;
        // A value that is present but malformed is still a failure, not none.
        return take<T>(read(*value, pathOf(key)));
    }

    QString text(std::string_view key) { return required<QString>(key, readText); }
    bool boolean(std::string_view key) { return required<bool>(key, readBool); }
    std::uint64_t count(std::string_view key) { return required<std::uint64_t>(key, readCount); }
    template <class E>
    E word(std::string_view key) {
        return required<E>(key, readWord<E>);
    }

    template <class T>
    Decoded<T> result(T value) {
        // The value may hold placeholders, so it is given out only when no read has failed. The
        // error is moved away, which makes this the last call on the object.
        if (error_) return std::unexpected(std::move(*error_));
        return value;
    }

private:
    const Json* find(std::string_view key) const {
        // The key is converted just as the members' keys were, so "dsd_on" finds both "dsd_on" and
        // "dsdOn", while error paths keep the spelling asked for.
        const auto found = members_.find(convertFromSnakeCase(key));
        return found == members_.end() ? nullptr : found->second;
    }

    std::string pathOf(std::string_view key) const {
        // In "check.buttons[0]" the key "label" gives "check.buttons[0].label"; at the top level
        // the key stands alone.
        return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
    }

    template <class T>
    T take(Decoded<T> decoded) {
        if (decoded) return std::move(*decoded);
        fail(std::move(decoded));
        return T{};
    }

    // Takes a bare std::unexpected as well as a failed Decoded, since both have error().
    template <class T>
    void fail(T failed) {
        if (!error_) error_ = std::move(failed).error();
    }

    std::string where_;
    std::map<std::string, const Json*, std::less<>> members_;
    std::optional<ViewDecodeError> error_;
};

Decoded<CheckView::Button> readButton(const Json& value, const std::string& where) {
    if (!value.is_object()) return failure(ViewDecodeError::Kind::wrongType, where);
    Fields fields(value, where);
    // Braced initializers are evaluated in order, so with several bad fields the one listed first
    // here is reported.
    CheckView::Button button{
        .action = fields.word<CheckView::Action>("action"),
        .label = fields.text("label"),
        .detail = fields.optional<QString>("detail", readText),
    };
    return fields.result(std::move(button));
}

Decoded<std::vector<CheckView::Button>> readButtons(const Json& value, const std::string& where) {
    if (!value.is_array()) return failure(ViewDecodeError::Kind::wrongType, where);
    std::vector<CheckView::Button> buttons;
    for (std::size_t index = 0; index < value.size(); ++index) {
        auto button = readButton(value[index], where + "[" + std::to_string(index) + "]");
        // The error already holds its full path, with the index of the button, and is passed up
        // unchanged.
        if (!button) return std::unexpected(std::move(button).error());
        buttons.push_back(std::move(*button));
    }
    return buttons;
}

Decoded<CheckView> readCheck(const Json& value, const std::string& where) {
    if (!value.is_object()) return failure(ViewDecodeError::Kind::wrongType, where);
    Fields fields(value, where);
    // A failure inside a button arrives as the failure of "buttons" but keeps its own, deeper
    // path.
    CheckView check{
        .title = fields.text("title"),
        .text = fields.text("text"),
        .buttons = fields.required<std::vector<CheckView::Button>>("buttons", readButtons),
        .listening = fields.boolean("listening"),
    };
    return fields.result(std::move(check));
}

}  // namespace

// These words are what the decoder accepts. A state added to the enumeration needs its case here,
// or its empty word would end the search in fromRawValue().
std::string_view rawValue(PanelView::State state) {
    using enum PanelView::State;
    switch (state) {
        case setup: return "setup";
        case noHelper: return "no_helper";
        case stuckHelper: return "stuck_helper";
        case wrongHelper: return "wrong_helper";
        case network: return "network";
        case noDac: return "no_dac";
        case checking: return "checking";
        case problem: return "problem";
        case playing: return "playing";
        case paused: return "paused";
        case ready: return "ready";
    }
    return {};
}

std::string_view rawValue(PanelView::Button button) {
    using enum PanelView::Button;
    switch (button) {
        case none: return "none";
        case openLoginItems: return "open_login_items";
        case openLocalNetwork: return "open_local_network";
        case showHow: return "show_how";
        case checkDsd: return "check_dsd";
    }
    return {};
}

std::string_view rawValue(CheckView::Action action) {
    using enum CheckView::Action;
    switch (action) {
        case open: return "open";
        case play: return "play";
        case clean: return "clean";
        case noise: return "noise";
        case nothing: return "nothing";
        case stop: return "stop";
        case save: return "save";
        case close: return "close";
    }
    return {};
}

std::string ViewDecodeError::text() const {
    const auto key = "\"" + where + "\"";
    switch (kind) {
        case Kind::notJson: return "the view is not JSON";
        case Kind::missing: return "the view has no " + key;
        // An empty path stands for the whole document, which has no key to name.
        case Kind::wrongType: return where.empty() ? "the view is not a JSON object" : key + " has the wrong type";
        case Kind::unknownWord: return key + " is not one of its words";
        case Kind::badNumber: return key + " is not a whole number from 0 to 18446744073709551615";
    }
    return "the view could not be read";
}

// Turns snake case into camel case: "lowest_buffer_ms" becomes "lowestBufferMs". Underscores at
// either end are kept and runs inside count as one, so "_bit__perfect_" becomes "_bitPerfect_".
std::string convertFromSnakeCase(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    // A key that is empty or all underscores has no words and stays as it is.
    if (first == std::string_view::npos) return std::string(key);
    const auto last = key.find_last_not_of('_');
    const auto inner = key.substr(first, last - first + 1);

    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= inner.size();) {
        // find() gives npos after the last word; min() turns that into the end of the text, and
        // the next start then lies past it and ends the loop.
        const auto end = std::min(inner.find('_', start), inner.size());
        if (end > start) words.push_back(inner.substr(start, end - start));
        start = end + 1;
    }
    // A single word keeps its capitals, so a key already in camel case, such as "bitPerfect",
    // isn't lowered to "bitperfect".
    if (words.size() == 1) return std::string(key);

    // Only ASCII letters change; the bytes of other UTF-8 characters pass through, whatever the
    // locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    std::string converted(key.substr(0, first));
    for (std::size_t index = 0; index < words.size(); ++index) {
        for (std::size_t at = 0; at < words[index].size(); ++at) {
            const char c = words[index][at];
            // The first letter of each word but the first is raised and the rest are lowered:
            // "can_CHECK" gives "canCheck".
            converted += index > 0 && at == 0 ? upper(c) : lower(c);
        }
    }
    converted += key.substr(last + 1);
    return converted;
}

ViewDecoding decodePanelViewValue(const nlohmann::ordered_json& value) {
    // The empty path makes text() say that the view is not a JSON object.
    if (!value.is_object()) return failure(ViewDecodeError::Kind::wrongType, "");
    Fields fields(value, "");
    // Members that aren't listed here are ignored, so extra keys in the view cause no failure.
    PanelView view{
        .state = fields.word<PanelView::State>("state"),
        .dac = fields.text("dac"),
        .status = fields.text("status"),
        .title = fields.text("title"),
        .text = fields.text("text"),
        .held = fields.boolean("held"),
        .button = fields.word<PanelView::Button>("button"),
        .bitPerfect = fields.boolean("bit_perfect"),
        .quality = fields.text("quality"),
        .faults = fields.count("faults"),
        .lowestBufferMs = fields.count("lowest_buffer_ms"),
        .clock = fields.text("clock"),
        .limits = fields.text("limits"),
        .notify = fields.optional<QString>("notify", readText),
        .check = fields.optional<CheckView>("check", readCheck),
        .canCheck = fields.boolean("can_check"),
        .dsdOn = fields.boolean("dsd_on"),
        .confirmed = fields.text("confirmed"),
    };
    return fields.result(std::move(view));
}

ViewDecoding decodePanelView(std::string_view json) {
    // The final false turns the parser's exceptions off: bad input gives a discarded value, tested
    // next.
    const auto value = Json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded()) return failure(ViewDecodeError::Kind::notJson, "");
    return decodePanelViewValue(value);
}

}  // namespace tray_app
