// Reading and writing the slide record.
#include "windows/slide.hpp"

#include "core/args.hpp"

namespace velmora {

// Maps a slide between JSON and the struct; an optional field without a value is left out of the
// output rather than written as null.
Slide Slide::from_json(const Json& v) {
    FieldReader f(v, "struct Slide");
    Slide s;
    s.type = f.req<std::string>("type");
    s.title = f.opt<std::string>("title");
    s.content = f.req<std::string>("content");
    s.language = f.opt<std::string>("language");
    return s;
}

OrderedJson Slide::to_json() const {
    OrderedJson out = OrderedJson::object();
    out["type"] = type;
    if (title) out["title"] = *title;
    out["content"] = content;
    if (language) out["language"] = *language;
    return out;
}

}  // namespace velmora
