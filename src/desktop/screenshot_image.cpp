// Temporary capture files: naming, read-and-delete, base64.
#include "desktop/screenshot_image.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/temporary_directory.hpp"
#include "core/uuid.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace velmora {

std::filesystem::path fresh_image_path(std::string_view prefix) {
    return temporary_directory() / (std::string(prefix) + new_uuid_v4() + ".png");
}

Result<std::string> take_image_file(const std::filesystem::path& path) {
    RegularFileOpen file = open_regular_file(path.native());
    if (!file) return Err{file.cause};
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{os_error_text(errno)};
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    file.fd.reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return bytes;
}

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length and ends its output with a NUL: encode whole 3-byte
    // groups of bounded size straight into the result, with room for the last NUL.
    constexpr std::size_t kChunk = 3 * 1024 * 1024;
    const std::size_t length = (bytes.size() + 2) / 3 * 4;
    std::string out(length + 1, '\0');
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kChunk) {
        std::string_view part = bytes.substr(pos, kChunk);
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
        written += static_cast<std::size_t>(n);
    }
    out.resize(written);
    return out;
}

}  // namespace velmora
