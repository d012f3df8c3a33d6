// The arguments of the script call that hands a batch of events to a page: the caller owns them,
// since WebKit reads them without taking a reference (a floating value kept every batch alive).
#include "shell/page_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(EventDeliveryArguments, OwnedByTheCallerAndCarryTheBatchWhole) {
    const std::string batch =
        R"([["claude-text",{"text":"Grüße \u0000 <b>fett</b>"}],["all-stopped",{}]])" + std::string(70'000, 'x');
    GVariantPtr arguments = event_delivery_arguments(batch);
    ASSERT_TRUE(arguments);
    // Not floating: the handle holds the one reference, so the value goes when the handle goes
    // instead of waiting for a sink that never comes.
    EXPECT_FALSE(g_variant_is_floating(arguments.get()));
    EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("a{sv}")));
    EXPECT_EQ(g_variant_n_children(arguments.get()), 1U);

    GVariantPtr value(g_variant_lookup_value(arguments.get(), "batch", G_VARIANT_TYPE_STRING));
    ASSERT_TRUE(value);
    gsize length = 0;
    const gchar* text = g_variant_get_string(value.get(), &length);
    EXPECT_EQ(std::string(text, length), batch);
}

}  // namespace
}  // namespace velmora
