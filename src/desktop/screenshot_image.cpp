// Temporary capture files: naming and read-and-delete.
#include "desktop/screenshot_image.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/temporary_directory.hpp"
#include "core/uuid.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace velmora {

// Gives each capture a file name of its own and later turns the file into bytes. Both the read
// helper and the owning object delete the path; the second delete finds nothing and has no effect.
std::filesystem::path fresh_image_path(std::string_view prefix) {
    return temporary_directory() / (std::string(prefix) + new_uuid_v4() + ".png");
}

TemporaryImage::~TemporaryImage() { remove(); }

void TemporaryImage::remove() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

Result<std::string> take_image_file(const std::filesystem::path& path) {
    RegularFileOpen file = open_regular_file(path.native());
    if (!file) return Err{file.cause};
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        // A signal can interrupt the read before any byte arrives, so this retries instead of
        // failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{os_error_text(errno)};
        // An empty file ends here at once and yields an empty string, not an error.
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    file.fd.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return bytes;
}

}  // namespace velmora
