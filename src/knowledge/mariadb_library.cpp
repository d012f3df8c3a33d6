// Opening MariaDB Connector/C (or taking the linked one) and binding its functions once per program.
#include "knowledge/mariadb_library.hpp"

#ifndef VELMORA_LINK_MARIADB
#include "core/shared_library.hpp"

#include <mariadb_version.h>
#endif

namespace velmora::knowledge::mysql {

namespace {

#ifdef VELMORA_LINK_MARIADB

// Packagers' build: the loader resolved every function, with the versions the headers name.
Result<MariaDbLibrary> bind_functions() {
    MariaDbLibrary f;
#define VELMORA_MARIADB_LINKED(member, symbol, version) f.member = &symbol;
    VELMORA_MARIADB_FUNCTIONS(VELMORA_MARIADB_LINKED)
#undef VELMORA_MARIADB_LINKED
    return f;
}

#else

// The soname that belongs to the headers compiled against: Connector/C 3.x.
static_assert(MARIADB_PACKAGE_VERSION_ID / 10000 == 3, "Connector/C soname changed");
constexpr const char* kMariaDbSoname = "libmariadb.so.3";

Result<MariaDbLibrary> bind_functions() {
    auto library = SharedLibrary::open(kMariaDbSoname);
    if (!library) return std::move(library).take_error();
    MariaDbLibrary f;
    FunctionBinder bind(*library);
#define VELMORA_MARIADB_LOOKUP(member, symbol, version) bind.bind(f.member, #symbol, version);
    VELMORA_MARIADB_FUNCTIONS(VELMORA_MARIADB_LOOKUP)
#undef VELMORA_MARIADB_LOOKUP
    if (!bind.error().empty()) return Err{bind.error()};
    return f;
}

#endif

Result<MariaDbLibrary> open_mariadb() {
    auto f = bind_functions();
    if (!f) return f;
    if (f->library_init(0, nullptr, nullptr) != 0) return Err{"MySQL-Client konnte nicht initialisiert werden"};
    return f;
}

}  // namespace

const Result<MariaDbLibrary>& mariadb_library() {
    static const Result<MariaDbLibrary> library = open_mariadb();
    return library;
}

}  // namespace velmora::knowledge::mysql
