// MariaDB Connector/C opened on the first knowledge-base connection instead of at program start,
// and the functions the connection type calls.
#pragma once

#include "core/result.hpp"

#include <mysql.h>

namespace velmora::knowledge::mysql {

struct MariaDbLibrary {
    decltype(&mysql_library_init) library_init = nullptr;
    decltype(&mysql_init) init = nullptr;
    decltype(&mysql_optionsv) optionsv = nullptr;
    decltype(&mysql_real_connect) real_connect = nullptr;
    decltype(&mysql_error) error = nullptr;
    decltype(&mysql_close) close = nullptr;
    decltype(&mysql_num_fields) num_fields = nullptr;
    decltype(&mysql_fetch_fields) fetch_fields = nullptr;
    decltype(&mysql_free_result) free_result = nullptr;
    decltype(&mysql_stmt_init) stmt_init = nullptr;
    decltype(&mysql_stmt_prepare) stmt_prepare = nullptr;
    decltype(&mysql_stmt_param_count) stmt_param_count = nullptr;
    decltype(&mysql_stmt_bind_param) stmt_bind_param = nullptr;
    decltype(&mysql_stmt_execute) stmt_execute = nullptr;
    decltype(&mysql_stmt_result_metadata) stmt_result_metadata = nullptr;
    decltype(&mysql_stmt_store_result) stmt_store_result = nullptr;
    decltype(&mysql_stmt_bind_result) stmt_bind_result = nullptr;
    decltype(&mysql_stmt_fetch) stmt_fetch = nullptr;
    decltype(&mysql_stmt_fetch_column) stmt_fetch_column = nullptr;
    decltype(&mysql_stmt_errno) stmt_errno = nullptr;
    decltype(&mysql_stmt_error) stmt_error = nullptr;
    decltype(&mysql_stmt_insert_id) stmt_insert_id = nullptr;
    decltype(&mysql_stmt_affected_rows) stmt_affected_rows = nullptr;
    decltype(&mysql_stmt_close) stmt_close = nullptr;
};

// The library, opened and initialised by the first call (from any thread); the error text when it
// cannot be opened. Every later call gives the same outcome.
const Result<MariaDbLibrary>& mariadb_library();

}  // namespace velmora::knowledge::mysql
