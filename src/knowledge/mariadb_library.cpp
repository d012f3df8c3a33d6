// Opening MariaDB Connector/C and binding its functions once per program.
#include "knowledge/mariadb_library.hpp"

#include "core/shared_library.hpp"

#include <mariadb_version.h>

namespace velmora::knowledge::mysql {

// The soname that belongs to the headers compiled against: Connector/C 3.x.
static_assert(MARIADB_PACKAGE_VERSION_ID / 10000 == 3, "Connector/C soname changed");
constexpr const char* kMariaDbSoname = "libmariadb.so.3";

namespace {

Result<MariaDbLibrary> open_mariadb() {
    auto library = SharedLibrary::open(kMariaDbSoname);
    if (!library) return std::move(library).take_error();
    MariaDbLibrary f;
    FunctionBinder bind(*library);
    bind.bind(f.library_init, "mysql_server_init");  // mysql_library_init is a macro for it
    bind.bind(f.init, "mysql_init");
    bind.bind(f.optionsv, "mysql_optionsv");
    bind.bind(f.real_connect, "mysql_real_connect");
    bind.bind(f.error, "mysql_error");
    bind.bind(f.close, "mysql_close");
    bind.bind(f.num_fields, "mysql_num_fields");
    bind.bind(f.fetch_fields, "mysql_fetch_fields");
    bind.bind(f.free_result, "mysql_free_result");
    bind.bind(f.stmt_init, "mysql_stmt_init");
    bind.bind(f.stmt_prepare, "mysql_stmt_prepare");
    bind.bind(f.stmt_param_count, "mysql_stmt_param_count");
    bind.bind(f.stmt_bind_param, "mysql_stmt_bind_param");
    bind.bind(f.stmt_execute, "mysql_stmt_execute");
    bind.bind(f.stmt_result_metadata, "mysql_stmt_result_metadata");
    bind.bind(f.stmt_store_result, "mysql_stmt_store_result");
    bind.bind(f.stmt_bind_result, "mysql_stmt_bind_result");
    bind.bind(f.stmt_fetch, "mysql_stmt_fetch");
    bind.bind(f.stmt_fetch_column, "mysql_stmt_fetch_column");
    bind.bind(f.stmt_errno, "mysql_stmt_errno");
    bind.bind(f.stmt_error, "mysql_stmt_error");
    bind.bind(f.stmt_insert_id, "mysql_stmt_insert_id");
    bind.bind(f.stmt_affected_rows, "mysql_stmt_affected_rows");
    bind.bind(f.stmt_close, "mysql_stmt_close");
    if (!bind.error().empty()) return Err{bind.error()};
    if (f.library_init(0, nullptr, nullptr) != 0) return Err{"MySQL-Client konnte nicht initialisiert werden"};
    return f;
}

}  // namespace

const Result<MariaDbLibrary>& mariadb_library() {
    static const Result<MariaDbLibrary> library = open_mariadb();
    return library;
}

}  // namespace velmora::knowledge::mysql
