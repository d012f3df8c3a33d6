// SharedLibrary: a library opened by name when a feature first needs it rather than by the loader
// at program start, and its functions looked up by name. Network and database clients drag in a
// dozen libraries whose start-up code would otherwise run before the first window.
#pragma once

#include "core/result.hpp"

#include <string>

namespace velmora {

class SharedLibrary {
public:
    // Opens `soname` with every symbol bound now. The library stays loaded for the rest of the
    // program: the ones opened this way register exit handlers and thread-local state of their own.
    static Result<SharedLibrary> open(const std::string& soname);

    // The function `name` of the library as a pointer of type F, or the error text.
    template <class F>
    Result<F*> function(const char* name) const {
        auto address = lookup(name);
        if (!address) return std::move(address).take_error();
        return reinterpret_cast<F*>(*address);
    }

    // The function `name` in its symbol version `version` (as the library's version script names
    // it), so a table written against one ABI never binds a same-named function of another.
    template <class F>
    Result<F*> function(const char* name, const char* version) const {
        auto address = lookup(name, version);
        if (!address) return std::move(address).take_error();
        return reinterpret_cast<F*>(*address);
    }

private:
    SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    Result<void*> lookup(const char* name) const;
    Result<void*> lookup(const char* name, const char* version) const;

    void* handle_;
    std::string soname_;
};

// Fills a table of function pointers from one library. Each `bind` looks up one function; the first
// failure is kept and later binds are skipped, so a loader checks once at the end.
class FunctionBinder {
public:
    explicit FunctionBinder(const SharedLibrary& library) : library_(library) {}

    template <class F>
    void bind(F*& slot, const char* name) {
        if (error_.empty()) keep(slot, library_.function<F>(name));
    }

    // The same for a function in its symbol version.
    template <class F>
    void bind(F*& slot, const char* name, const char* version) {
        if (error_.empty()) keep(slot, library_.function<F>(name, version));
    }

    // Empty once every bind found its function.
    const std::string& error() const { return error_; }

private:
    template <class F>
    void keep(F*& slot, Result<F*> found) {
        if (found) slot = *found;
        else error_ = found.error();
    }

    const SharedLibrary& library_;
    std::string error_;
};

}  // namespace velmora
