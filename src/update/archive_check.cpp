// Bundle archive listing: gzip inflated with zlib as a stream, tar headers read block by block
// (ustar prefix, GNU long names and links, pax records), member data skipped unread; then the
// members checked against the bundle directory.
#include "update/archive_check.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

namespace velmora {

namespace {

constexpr std::size_t kBlock = 512;
// A long name, long link or pax record set larger than this is not one a bundle needs.
constexpr std::uint64_t kMaxMetaBytes = 1 << 20;

std::string field_text(const unsigned char* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// A numeric header field: octal digits (blanks and NULs around them), or base-256 when the first
// byte has its high bit set.
std::optional<std::uint64_t> field_number(const unsigned char* p, std::size_t n) {
    if (p[0] & 0x80) {
        if (p[0] != 0x80) return std::nullopt;  // negative or too large for us
        std::uint64_t v = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (v >> 56) return std::nullopt;
            v = (v << 8) | p[i];
        }
        return v;
    }
    std::size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    std::uint64_t v = 0;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v >> 60) return std::nullopt;
        v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return std::nullopt;
    if (!any) return std::uint64_t{0};
    return v;
}

bool checksum_ok(const unsigned char* h) {
    auto stored = field_number(h + 148, 8);
    if (!stored) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const unsigned char c = (i >= 148 && i < 156) ? ' ' : h[i];
        unsigned_sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// The tar stream as it arrives: headers collected into members, data skipped.
class TarReader {
public:
    // nullopt while fine; the cause when the stream is not a readable tar.
    std::optional<std::string> feed(const unsigned char* data, std::size_t n) {
        while (n > 0 && !ended_) {
            if (skip_ > 0) {
                const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
                if (meta_)
                    meta_->append(reinterpret_cast<const char*>(data), std::min(step, meta_want_ - meta_->size()));
                skip_ -= step;
                data += step;
                n -= step;
                if (skip_ == 0 && meta_) {
                    if (auto err = finish_meta()) return err;
                }
                continue;
            }
            const std::size_t step = std::min(kBlock - fill_, n);
            std::memcpy(block_ + fill_, data, step);
            fill_ += step;
            data += step;
            n -= step;
            if (fill_ == kBlock) {
                fill_ = 0;
                if (auto err = header()) return err;
            }
        }
        return std::nullopt;
    }

    // The cause when the stream ended in the middle of a member or without any end marker.
    std::optional<std::string> finish() const {
        if (ended_) return std::nullopt;
        if (fill_ != 0 || skip_ != 0) return std::string("Tar-Daten enden mitten in einem Eintrag");
        if (members_.empty()) return std::string("kein Tar-Archiv");
        return std::nullopt;  // no end marker: tar reads to the end of the data as well
    }

    std::vector<ArchiveMember> take() { return std::move(members_); }

private:
    std::optional<std::string> header() {
        bool zero = true;
        for (unsigned char c : block_) zero = zero && c == 0;
        if (zero) {
            ended_ = true;  // tar stops reading at the first zero block
            return std::nullopt;
        }
        if (!checksum_ok(block_)) return std::string("Prüfsumme eines Tar-Kopfs stimmt nicht");
        auto size = field_number(block_ + 124, 12);
        if (!size) return std::string("ungültige Größe in einem Tar-Kopf");
        const char type = static_cast<char>(block_[156]);

        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            if (*size > kMaxMetaBytes) return std::string("zu großer Zusatzkopf im Tar-Archiv");
            meta_type_ = type;
            meta_ = std::string();
            meta_want_ = static_cast<std::size_t>(*size);
            skip_ = padded(*size);
            if (skip_ == 0) return finish_meta();
            return std::nullopt;
        }

        ArchiveMember m;
        m.type = type;
        m.name = field_text(block_, 100);
        m.link = field_text(block_ + 157, 100);
        const bool ustar = std::memcmp(block_ + 257,
                                       "ustar\0"
                                       "00",
                                       8) == 0;
        if (ustar) {
            std::string prefix = field_text(block_ + 345, 155);
            if (!prefix.empty()) m.name = prefix + "/" + m.name;
        }
        if (long_name_) m.name = std::move(*long_name_);
        if (long_link_) m.link = std::move(*long_link_);
        if (pax_path_) m.name = std::move(*pax_path_);
        if (pax_link_) m.link = std::move(*pax_link_);
        if (pax_size_) size = pax_size_;
        if (pax_unsupported_) m.type = '?';
        long_name_.reset();
        long_link_.reset();
        pax_path_.reset();
        pax_link_.reset();
        pax_size_.reset();
        pax_unsupported_ = false;
        members_.push_back(std::move(m));
        skip_ = padded(*size);
        return std::nullopt;
    }

    static std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

    std::optional<std::string> finish_meta() {
        std::string text = std::move(*meta_);
        meta_.reset();
        if (meta_type_ == 'L' || meta_type_ == 'K') {
            std::string value = text.substr(0, text.find('\0'));
            (meta_type_ == 'L' ? long_name_ : long_link_) = std::move(value);
            return std::nullopt;
        }
        // pax records: "{length} {key}={value}\n", the length counting the whole record.
        std::size_t pos = 0;
        while (pos < text.size()) {
            if (text[pos] == '\0') break;
            std::size_t blank = text.find(' ', pos);
            if (blank == std::string::npos) return std::string("ungültiger pax-Eintrag");
            std::uint64_t len = 0;
            for (std::size_t i = pos; i < blank; ++i) {
                if (text[i] < '0' || text[i] > '9' || len > kMaxMetaBytes) return std::string("ungültiger pax-Eintrag");
                len = len * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
            if (len <= blank - pos + 1 || pos + len > text.size() || text[pos + len - 1] != '\n')
                return std::string("ungültiger pax-Eintrag");
            std::string record = text.substr(blank + 1, pos + len - 1 - (blank + 1));
            pos += len;
            std::size_t eq = record.find('=');
            if (eq == std::string::npos) return std::string("ungültiger pax-Eintrag");
            std::string key = record.substr(0, eq);
            std::string value = record.substr(eq + 1);
            if (meta_type_ == 'g') {
                // Global records apply to every later member; a name or link there is not for bundles.
                if (key == "path" || key == "linkpath" || key.rfind("GNU.sparse", 0) == 0)
                    global_unsafe_ = value.empty() ? key : value;
                continue;
            }
            if (key == "path") pax_path_ = value;
            else if (key == "linkpath") pax_link_ = value;
            else if (key == "size") {
                std::uint64_t v = 0;
                if (value.empty()) return std::string("ungültiger pax-Eintrag");
                for (char c : value) {
                    if (c < '0' || c > '9' || (v >> 59)) return std::string("ungültiger pax-Eintrag");
                    v = v * 10 + static_cast<std::uint64_t>(c - '0');
                }
                pax_size_ = v;
            } else if (key.rfind("GNU.sparse", 0) == 0) {
                pax_unsupported_ = true;
            }
        }
        if (global_unsafe_) {
            members_.push_back({'?', *global_unsafe_, {}});
            global_unsafe_.reset();
        }
        return std::nullopt;
    }

    unsigned char block_[kBlock] = {};
    std::size_t fill_ = 0;
    std::uint64_t skip_ = 0;
    bool ended_ = false;
    std::optional<std::string> meta_;
    std::size_t meta_want_ = 0;
    char meta_type_ = 0;
    std::optional<std::string> long_name_, long_link_, pax_path_, pax_link_, global_unsafe_;
    std::optional<std::uint64_t> pax_size_;
    bool pax_unsupported_ = false;
    std::vector<ArchiveMember> members_;
};

class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates all of `in` (gzip members one after another) into `sink`; the cause on failure.
    template <class Sink>
    std::optional<std::string> run(std::string_view in, Sink&& sink) {
        if (!ok_) return std::string("zlib nicht verfügbar");
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        if (in.size() > UINT32_MAX) return std::string("Archiv zu groß");
        unsigned char out[1 << 16];
        bool member_done = false;
        for (;;) {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            int rc = inflate(&z_, Z_NO_FLUSH);
            const std::size_t produced = sizeof out - z_.avail_out;
            if (produced > 0) {
                if (auto err = sink(out, produced)) return err;
            }
            if (rc == Z_STREAM_END) {
                member_done = true;
                if (z_.avail_in == 0) break;
                if (z_.avail_in < 2 || z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b)
                    return std::string("Daten nach dem Ende der gzip-Daten");
                inflateReset(&z_);
                member_done = false;
                continue;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return std::string(z_.msg ? z_.msg : "keine gzip-Daten");
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) break;
        }
        if (!member_done) return std::string("gzip-Daten enden vorzeitig");
        return std::nullopt;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// The parts of a member path, "." and empty parts dropped; nullopt for an absolute path or one
// with a ".." part.
std::optional<std::vector<std::string>> relative_parts(const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// True when a proper prefix of `parts` is one of the archive's symbolic links.
bool passes_through_link(const std::vector<std::string>& parts, const std::set<std::string>& links) {
    for (std::size_t n = 1; n < parts.size(); ++n)
        if (links.count(join(parts, n))) return true;
    return false;
}

// A symbolic link's target, resolved from the link's directory, stays inside and passes through
// none of the archive's links on the way.
bool link_target_inside(const std::vector<std::string>& link_parts, const std::string& target,
                        const std::set<std::string>& links) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
    std::size_t start = 0;
    std::vector<std::string> steps;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        std::string part = target.substr(start, end - start);
        if (!part.empty() && part != ".") steps.push_back(std::move(part));
        start = end + 1;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(steps[i]);
        if (i + 1 < steps.size() && links.count(join(at, at.size()))) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<ArchiveMember>> list_tar_gz(std::string_view archive) {
    TarReader tar;
    Inflater inflater;
    auto failed = inflater.run(archive, [&](const unsigned char* p, std::size_t n) { return tar.feed(p, n); });
    if (!failed) failed = tar.finish();
    if (failed) return Err{"Bundle-Archiv nicht lesbar: " + *failed};
    return tar.take();
}

std::optional<std::string> first_unsafe_member(const std::vector<ArchiveMember>& members) {
    std::set<std::string> links;
    for (const auto& m : members) {
        if (m.type != '2') continue;
        if (auto parts = relative_parts(m.name); parts && !parts->empty()) links.insert(join(*parts, parts->size()));
    }
    for (const auto& m : members) {
        auto parts = relative_parts(m.name);
        if (!parts || passes_through_link(*parts, links)) return m.name;
        switch (m.type) {
            case '0':
            case '\0':
            case '7':
            case '5':
                if (parts->empty() && m.type != '5') return m.name;
                break;
            case '1': {
                auto target = relative_parts(m.link);
                if (parts->empty() || !target || target->empty() || passes_through_link(*target, links)) return m.name;
                break;
            }
            case '2':
                if (parts->empty() || !link_target_inside(*parts, m.link, links)) return m.name;
                break;
            default:  // devices, FIFOs and kinds tar would unpack in ways of its own
                return m.name;
        }
    }
    return std::nullopt;
}

Status check_bundle_archive(std::string_view archive) {
    auto members = list_tar_gz(archive);
    if (!members) return Err{members.error()};
    if (auto bad = first_unsafe_member(*members)) return Err{"Bundle enthält unzulässige Einträge: " + *bad};
    return ok_status();
}

}  // namespace velmora
