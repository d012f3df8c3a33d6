// OS error texts keep their English description whatever the process locale.
#include "core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>

namespace velmora {
namespace {

TEST(OsErrorTextTest, DescriptionAndNumberIndependentOfLocale) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8")) {
        EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace velmora
