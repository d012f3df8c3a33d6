// Strict column reads with texts that name the column and the fault.
#include "context/row_read.hpp"

#include <sqlite3.h>

namespace velmora::context {

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

// SQLite may hand back a null name, for instance when it runs out of memory. The "?" keeps a
// std::string from being built from a null pointer.
std::string column_name(const sqlite::Statement& s, int col) {
    const char* n = sqlite3_column_name(s.handle(), col);
    return n ? n : "?";
}

// Names the stored type, the zero-based column index and the column. A NULL in the third column of
// a key, value, priority query gives "Invalid column type Null at index: 2, name: priority".
Err invalid_type(const sqlite::Statement& s, int col) {
    return Err{"Invalid column type " + std::string(type_name(sqlite3_column_type(s.handle(), col))) +
               " at index: " + std::to_string(col) + ", name: " + column_name(s, col)};
}

}  // namespace

Result<std::string> read_text(const sqlite::Statement& s, int col) {
    // The type is asked before the value is fetched, because SQLite's own conversions can change
    // what sqlite3_column_type reports. It also keeps a stored number from passing as text.
    if (sqlite3_column_type(s.handle(), col) != SQLITE_TEXT) return invalid_type(s, col);
    return s.text(col);
}

Result<std::optional<std::string>> read_opt_text(const sqlite::Statement& s, int col) {
    const int type = sqlite3_column_type(s.handle(), col);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return invalid_type(s, col);
    return std::optional<std::string>(s.text(col));
}

Result<std::int64_t> read_int(const sqlite::Statement& s, int col, std::int64_t min, std::int64_t max) {
    if (sqlite3_column_type(s.handle(), col) != SQLITE_INTEGER) return invalid_type(s, col);
    const std::int64_t v = s.int64(col);
    // Both bounds are inclusive: with a maximum of 2147483647 that value passes and 2147483648
    // fails.
    if (v < min || v > max)
        return Err{"Integer " + std::to_string(v) + " out of range at index " + std::to_string(col) + " (" +
                   column_name(s, col) + ")"};
    return v;
}

}  // namespace velmora::context
