// MariaDB Connector/C opened on the first knowledge-base connection instead of at program start,
// and the functions the connection type calls.
#pragma once

#include "core/result.hpp"

#include <mysql.h>

namespace velmora::knowledge::mysql {

// Every function the connection type calls: member, C symbol and the symbol version the library
// exports it under. The one list both the table and its loader are made from, so a function added
// here is looked up by the loader without a second edit. The versions pin the ABI the headers
// describe: libmysqlclient_18 is the client API every Connector/C 3 exports, libmariadb_3 the
// functions of its own. mysql_library_init is a macro for mysql_server_init.
#define VELMORA_MARIADB_FUNCTIONS(X)                                         \
    X(library_init, mysql_server_init, "libmysqlclient_18")                  \
    X(init, mysql_init, "libmysqlclient_18")                                 \
    X(optionsv, mysql_optionsv, "libmariadb_3")                              \
    X(real_connect, mysql_real_connect, "libmysqlclient_18")                 \
    X(error, mysql_error, "libmysqlclient_18")                               \
    X(close, mysql_close, "libmysqlclient_18")                               \
    X(num_fields, mysql_num_fields, "libmysqlclient_18")                     \
    X(fetch_fields, mysql_fetch_fields, "libmysqlclient_18")                 \
    X(free_result, mysql_free_result, "libmysqlclient_18")                   \
    X(stmt_init, mysql_stmt_init, "libmysqlclient_18")                       \
    X(stmt_prepare, mysql_stmt_prepare, "libmysqlclient_18")                 \
    X(stmt_param_count, mysql_stmt_param_count, "libmysqlclient_18")         \
    X(stmt_bind_param, mysql_stmt_bind_param, "libmysqlclient_18")           \
    X(stmt_execute, mysql_stmt_execute, "libmysqlclient_18")                 \
    X(stmt_result_metadata, mysql_stmt_result_metadata, "libmysqlclient_18") \
    X(stmt_store_result, mysql_stmt_store_result, "libmysqlclient_18")       \
    X(stmt_bind_result, mysql_stmt_bind_result, "libmysqlclient_18")         \
    X(stmt_fetch, mysql_stmt_fetch, "libmysqlclient_18")                     \
    X(stmt_fetch_column, mysql_stmt_fetch_column, "libmysqlclient_18")       \
    X(stmt_errno, mysql_stmt_errno, "libmysqlclient_18")                     \
    X(stmt_error, mysql_stmt_error, "libmysqlclient_18")                     \
    X(stmt_insert_id, mysql_stmt_insert_id, "libmysqlclient_18")             \
    X(stmt_affected_rows, mysql_stmt_affected_rows, "libmysqlclient_18")     \
    X(stmt_close, mysql_stmt_close, "libmysqlclient_18")

struct MariaDbLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): both arguments are names (a member, a function).
#define VELMORA_MARIADB_SLOT(member, symbol, version) decltype(&symbol) member = nullptr;
    VELMORA_MARIADB_FUNCTIONS(VELMORA_MARIADB_SLOT)
#undef VELMORA_MARIADB_SLOT
};

// The library, opened and initialised by the first call (from any thread); the error text when it
// cannot be opened. Every later call gives the same outcome. Built with VELMORA_LINK_MARIADB the
// program links the library instead, and the table holds the linked functions.
const Result<MariaDbLibrary>& mariadb_library();

}  // namespace velmora::knowledge::mysql
