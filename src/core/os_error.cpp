// Locale-independent operating-system error texts.
#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace velmora {

// Turns an errno value into text that ends with the number, such as "No such file or directory (os
// error 2)". The English form asks glibc's strerrordesc_np, and the German form uses its own table
// and hands other values to the English one. Both work on the value passed in and never read
// errno, so returned error codes work as well.
std::string os_error_text(int err) {
    const char* desc = ::strerrordesc_np(err);
    // strerrordesc_np gives null for a number it does not know: 9999 becomes "Unknown error 9999
    // (os error 9999)".
    std::string text = desc ? desc : "Unknown error " + std::to_string(err);
    return text + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text_german(int err) {
    const char* desc = nullptr;
    switch (err) {
        case ENOSPC: desc = "Kein Speicherplatz mehr frei"; break;
        case EDQUOT: desc = "Speicherkontingent erschöpft"; break;
        case EFBIG: desc = "Datei zu groß für die erlaubte Dateigröße"; break;
        case EACCES:
        case EPERM: desc = "Keine Berechtigung"; break;
        case EROFS: desc = "Dateisystem ist schreibgeschützt"; break;
        case ENOENT: desc = "Datei oder Ordner existiert nicht"; break;
        case ENOTDIR: desc = "Ein Teil des Pfads ist kein Ordner"; break;
        case EISDIR: desc = "Ist ein Ordner"; break;
        case EIO: desc = "Ein-/Ausgabefehler"; break;
        case ENAMETOOLONG: desc = "Pfad zu lang"; break;
        case ELOOP: desc = "Zu viele symbolische Verknüpfungen"; break;
        case ETXTBSY: desc = "Datei wird gerade ausgeführt"; break;
        case EBUSY: desc = "Datei ist belegt"; break;
        // Returns straight away because this text already carries the number.
        default: return os_error_text(err);
    }
    return std::string(desc) + " (os error " + std::to_string(err) + ")";
}

}  // namespace velmora
