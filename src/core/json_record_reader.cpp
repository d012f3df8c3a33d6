// The record handler on the strict reader: the top-level object's keys are checked here, every
// value inside it is built by the generic builder.
#include "core/json_record_reader.hpp"

#include "core/args.hpp"

#include <vector>

namespace velmora {

namespace {

// Reads a document as one record by handling the outermost object itself and passing everything
// inside it to a nested value builder. A record key selects the current field, the value events
// that follow fill the builder, and value_done() hands the finished value to the assign step. The
// closing brace then checks for required fields that never came. The state is not reset, so an
// instance serves a single read.
class RecordReader final : public JsonEvents {
public:
    RecordReader(std::span<const JsonRecordField> fields, std::string_view record_type, const JsonFieldAssign& assign)
        : fields_(fields), record_type_(record_type), assign_(assign), seen_(fields.size(), false) {}

    JsonRefusal on_null() override { return value_done(nested_.on_null()); }
    JsonRefusal on_bool(bool v) override { return value_done(nested_.on_bool(v)); }
    JsonRefusal on_number(std::string_view text, JsonNumberValue v) override {
        return value_done(nested_.on_number(text, v));
    }
    JsonRefusal on_string(std::string& v) override { return value_done(nested_.on_string(v)); }

    JsonRefusal begin_object() override {
        // The record's own brace is kept from the builder, so each field value is a top-level
        // value there and done() turns true once per field.
        if (depth_++ == 0) {
            in_record_ = true;
            return std::nullopt;
        }
        return nested_.begin_object();
    }
    JsonRefusal key(std::string& name) override {
        // Deeper keys belong to a field's value: in {"a":{"a":1}} the inner "a" is no duplicate.
        if (!(in_record_ && depth_ == 1)) return nested_.key(name);
        field_ = index_of(name);
        if (field_ && seen_[*field_]) return "duplicate field `" + name + "`";
        return std::nullopt;
    }
    JsonRefusal end_object() override {
        if (--depth_ == 0 && in_record_) {
            // Fields are checked in list order, so the first missing one is named.
            for (std::size_t i = 0; i < fields_.size(); ++i)
                if (fields_[i].required && !seen_[i]) return "missing field `" + std::string(fields_[i].name) + "`";
            return std::nullopt;
        }
        return value_done(nested_.end_object());
    }
    JsonRefusal begin_array() override {
        // Arrays count too, so an object inside an outermost array is not taken for the record.
        ++depth_;
        return nested_.begin_array();
    }
    JsonRefusal end_array() override {
        --depth_;
        return value_done(nested_.end_array());
    }

private:
    std::optional<std::size_t> index_of(std::string_view name) const {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].name == name) return i;
        return std::nullopt;
    }

    // After a value event: once a whole value is built, it is either the document itself (then it
    // is no object) or a field's value.
    JsonRefusal value_done(JsonRefusal refusal) {
        // Inside an open container nothing is done yet: for [1,2] the numbers return here and only
        // the closing bracket goes on.
        if (refusal || !nested_.done()) return refusal;
        Json v = nested_.take();
        if (!in_record_) return json_invalid_type(v, "struct " + std::string(record_type_));
        // An unknown key's value has already been taken, leaving the builder ready for the next
        // field.
        if (!field_) return std::nullopt;
        // An explicit null arrives here as well, so it satisfies a required field; the assign step
        // may still refuse it.
        seen_[*field_] = true;
        return assign_(*field_, std::move(v));
    }

    std::span<const JsonRecordField> fields_;
    std::string_view record_type_;
    const JsonFieldAssign& assign_;
    JsonValueBuilder nested_;
    std::size_t depth_ = 0;  // containers open around the current event, the record included
    bool in_record_ = false;
    std::optional<std::size_t> field_;
    std::vector<bool> seen_;
};

}  // namespace

std::string json_invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::optional<std::string> read_json_record(std::string_view text, std::span<const JsonRecordField> fields,
                                            std::string_view record_type, const JsonFieldAssign& assign) {
    RecordReader reader(fields, record_type, assign);
    // The default depth limit applies and the record uses one level of it, leaving 127 for a
    // field's value.
    return read_json(text, reader);
}

}  // namespace velmora
