// Libraries opened on first use: a function found by name works, and a missing library or function
// gives an error text that names it instead of ending the program; a versioned lookup takes only
// the version asked for.
#include "core/shared_library.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SharedLibraryTest, FoundFunctionIsCallable) {
    auto zlib = SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(zlib) << zlib.error();
    auto version = zlib->function<const char*()>("zlibVersion");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(std::string((*version)()).substr(0, 2), "1.");
}

TEST(SharedLibraryTest, MissingLibraryAndFunctionAreNamedInTheError) {
    auto missing = SharedLibrary::open("libvelmora-missing.so.7");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Bibliothek libvelmora-missing.so.7 nicht ladbar: ", 0), 0u) << missing.error();

    auto zlib = SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(zlib) << zlib.error();
    const char* (*version)() = nullptr;
    int (*absent)() = nullptr;
    FunctionBinder binder(*zlib);
    binder.bind(version, "zlibVersion");
    binder.bind(absent, "no_such_function");
    binder.bind(version, "also_missing");  // skipped: the first failure is the one reported
    EXPECT_NE(version, nullptr);
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(binder.error().rfind("Funktion no_such_function fehlt in libz.so.1: ", 0), 0u) << binder.error();
}

TEST(SharedLibraryTest, VersionedLookupFindsOnlyTheNamedVersion) {
    auto zlib = SharedLibrary::open("libz.so.1");
    ASSERT_TRUE(zlib) << zlib.error();
    unsigned long (*bound)(unsigned long) = nullptr;
    FunctionBinder found(*zlib);
    found.bind(bound, "compressBound", "ZLIB_1.2.0");
    ASSERT_EQ(found.error(), "");
    EXPECT_GE(bound(100), 100u);

    auto other = zlib->function<unsigned long(unsigned long)>("compressBound", "ZLIB_9.9");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().rfind("Funktion compressBound@ZLIB_9.9 fehlt in libz.so.1: ", 0), 0u) << other.error();
}

}  // namespace
}  // namespace velmora
