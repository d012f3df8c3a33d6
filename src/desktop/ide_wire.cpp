// IDE request and reply frames; see ide_wire.hpp.
#include "desktop/ide_wire.hpp"

#include "core/json_reader.hpp"
#include "core/utf8.hpp"

#include <variant>

namespace velmora::ide {

// Builds outgoing request text and reads replies at two levels of cost. The full decoder parses
// the whole document into a response, while the id reader walks the text as parser events and
// stores one string, so a large result is not built as a value. Both give nothing unless the text
// is an object with a text id. The first checks UTF-8 over the whole frame, the second over the id
// alone.
std::string encode_request_frame(const std::string& id, const std::string& command, const Json& args) {
    OrderedJson frame;
    frame["id"] = id;
    frame["command"] = command;
    frame["args"] = args;
    return dump_json(frame);
}

std::optional<IdeResponse> decode_response_frame(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    auto parsed = parse_json_document(text);
    auto* value = std::get_if<Json>(&parsed);
    if (!value || !value->is_object()) return std::nullopt;

    auto id = value->find("id");
    if (id == value->end() || !id->is_string()) return std::nullopt;
    IdeResponse response{id->get<std::string>(), std::nullopt, Json(nullptr)};

    // A null error counts as absent: {"id":"7","error":null,"result":5} gives no error and the
    // result 5, while "error":3 rejects the whole frame.
    if (auto error = value->find("error"); error != value->end()) {
        if (error->is_string()) response.error = error->get<std::string>();
        else if (!error->is_null()) return std::nullopt;
    }
    if (auto result = value->find("result"); result != value->end()) response.result = std::move(*result);
    return response;
}

namespace {

// Reads the events of a JSON text and keeps the top-level "id" when it is text; builds nothing else.
class IdReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> id;
    bool top_is_object = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        // Depth 1 means directly inside the outermost container, so {"a":{"id":"x"},"id":"y"}
        // keeps y and skips x. A later top-level id that is text replaces an earlier one.
        if (depth_ == 1 && key_is_id_) id = std::move(text);
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object = true;
        key_is_id_ = false;
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        key_is_id_ = false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        key_is_id_ = depth_ == 1 && name == "id";
        return true;
    }
    // Returning false stops the parse and makes sax_parse() report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        key_is_id_ = false;
        return true;
    }
    int depth_ = 0;
    bool key_is_id_ = false;
};

}  // namespace

std::optional<std::string> response_frame_id(std::string_view text) {
    IdReader reader;
    // An id read before a syntax error is discarded too, because the reader's findings count only
    // once the whole text has parsed.
    if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.top_is_object) return std::nullopt;
    if (reader.id && !unicode::is_valid_utf8(*reader.id)) return std::nullopt;
    return reader.id;
}

}  // namespace velmora::ide
