// Opening shared libraries by soname with dlopen and looking up their functions with dlsym (or
// dlvsym, for one symbol version).
#include "core/shared_library.hpp"

#include <dlfcn.h>

namespace velmora {

namespace {

std::string last_dl_error(const std::string& fallback) {
    const char* e = dlerror();
    return e ? std::string(e) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
    // RTLD_NOW: a missing symbol shows here, with the library's name, and not as an abort later on.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Err{"Bibliothek " + soname + " nicht ladbar: " + last_dl_error("unbekannter Fehler")};
    return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::lookup(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address)
        return Err{"Funktion " + std::string(name) + " fehlt in " + soname_ + ": " + last_dl_error("nicht gefunden")};
    return address;
}

Result<void*> SharedLibrary::lookup(const char* name, const char* version) const {
    dlerror();
    void* address = dlvsym(handle_, name, version);
    if (!address)
        return Err{"Funktion " + std::string(name) + "@" + version + " fehlt in " + soname_ + ": " +
                   last_dl_error("nicht gefunden")};
    return address;
}

}  // namespace velmora
