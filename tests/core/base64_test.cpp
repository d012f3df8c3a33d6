// Base64 encoding against the test vectors of RFC 4648, plus bytes above 0x7f.
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Base64Test, EncodesStandardVectorsWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << bytes;
}

}  // namespace
}  // namespace velmora
