#include <upnp_renderer/soap/parse.hpp>

#include <expat.h>

#include <util/utf8.hpp>

#include <algorithm>
#include <climits>
#include <memory>

namespace upnp_renderer::soap {

std::string_view text(SoapError error) {
    switch (error) {
        case SoapError::TooLarge: return "request too large";
        case SoapError::Invalid: break;
    }
    return "not a valid SOAP request";
}

namespace {

std::string_view local_name(const XML_Char* name) {
    std::string_view text(name);
    if (const auto colon = text.find(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    return text;
}

// Walks the document as it streams through the reader and keeps only what the
// action needs, so that a deeply nested body costs no memory beyond the reader's.
// Depths: 1 the root, 2 its children (the Body), 3 the action, 4 an argument,
// 5 a node inside an argument, 6 the first child of an element at depth 5.
struct Walk {
    XML_Parser parser = nullptr;
    bool doctype = false;
    int depth = 0;
    enum class Stage { BeforeBody, InBody, InAction, AfterBody } stage = Stage::BeforeBody;
    bool body_seen = false;
    bool action_seen = false;
    Action action;
    bool in_argument = false;
    // For an element inside an argument: still reading its first child's text.
    bool first_text_open = false;

    void start(const XML_Char* name) {
        ++depth;
        // Any node opening at depth 6 ends the first-child text of its parent.
        if (depth == 6) first_text_open = false;
        if (depth == 2 && stage == Stage::BeforeBody && local_name(name) == "Body") {
            stage = Stage::InBody;
            body_seen = true;
        } else if (depth == 3 && stage == Stage::InBody && !action_seen) {
            stage = Stage::InAction;
            action_seen = true;
            action.name = std::string(local_name(name));
        } else if (depth == 4 && stage == Stage::InAction) {
            action.args.emplace_back(std::string(local_name(name)), std::string());
            in_argument = true;
        } else if (depth == 5 && in_argument) {
            first_text_open = true;
        }
    }

    void end() {
        if (depth == 5) first_text_open = false;
        if (depth == 4) in_argument = false;
        if (depth == 3 && stage == Stage::InAction) stage = Stage::InBody;
        if (depth == 2 && stage == Stage::InBody) stage = Stage::AfterBody;
        --depth;
    }

    void text(std::string_view data) {
        if (!in_argument) return;
        if (depth == 4) {
            action.args.back().second.append(data);
        } else if (depth == 5 && first_text_open) {
            action.args.back().second.append(data);
        }
    }

    void comment(std::string_view data) {
        if (in_argument && depth == 4) action.args.back().second.append(data);
        other_node();
    }

    // A comment or processing instruction: it breaks the first-child text.
    void other_node() {
        if (depth == 5) first_text_open = false;
    }
};

void on_start(void* data, const XML_Char* name, const XML_Char**) { static_cast<Walk*>(data)->start(name); }
void on_end(void* data, const XML_Char*) { static_cast<Walk*>(data)->end(); }

void on_text(void* data, const XML_Char* text, int length) {
    auto* walk = static_cast<Walk*>(data);
    if (length > 0) walk->text(std::string_view(text, static_cast<std::size_t>(length)));
}

void on_comment(void* data, const XML_Char* text) { static_cast<Walk*>(data)->comment(text); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) { static_cast<Walk*>(data)->other_node(); }

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* walk = static_cast<Walk*>(data);
    walk->doctype = true;
    XML_StopParser(walk->parser, XML_FALSE);
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::expected<Action, SoapError> parse_action(std::span<const std::uint8_t> body) {
    if (body.size() > max_body) return std::unexpected(SoapError::TooLarge);
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!util::utf8::valid(text)) return std::unexpected(SoapError::Invalid);
    static constexpr std::uint8_t bom[] = {0xEF, 0xBB, 0xBF};
    while (body.size() >= 3 && std::equal(bom, bom + 3, body.begin())) body = body.subspan(3);

    // The encoding given here overrides the document's own declaration.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::unexpected(SoapError::Invalid);
    Walk walk;
    walk.parser = parser.get();
    XML_SetUserData(parser.get(), &walk);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetCommentHandler(parser.get(), on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    static_assert(max_body <= INT_MAX);
    const auto status = XML_Parse(parser.get(), reinterpret_cast<const char*>(body.data()),
                                  static_cast<int>(body.size()), XML_TRUE);
    if (status != XML_STATUS_OK || walk.doctype) return std::unexpected(SoapError::Invalid);
    if (!walk.body_seen || !walk.action_seen) return std::unexpected(SoapError::Invalid);
    return std::move(walk.action);
}

}  // namespace upnp_renderer::soap
