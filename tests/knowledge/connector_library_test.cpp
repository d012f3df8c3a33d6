// The Connector/C function table, opened at run time or linked: every function of the list is bound
// and callable without a server.
#include "knowledge/mariadb_library.hpp"

#include <gtest/gtest.h>

namespace velmora::knowledge::mysql {
namespace {

TEST(ConnectorLibrary, EveryListedFunctionIsBoundAndAnUnconnectedHandleWorks) {
    const auto& library = mariadb_library();
    ASSERT_TRUE(library) << library.error();
#define VELMORA_EXPECT_BOUND(member, symbol, version) EXPECT_NE(library->member, nullptr) << #symbol;
    VELMORA_MARIADB_FUNCTIONS(VELMORA_EXPECT_BOUND)
#undef VELMORA_EXPECT_BOUND

    MYSQL* handle = library->init(nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(library->error(handle), "");
    unsigned int timeout = 1;
    EXPECT_EQ(library->optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout), 0);
    library->close(handle);
}

}  // namespace
}  // namespace velmora::knowledge::mysql
