#include "platform/qt/QtTrash.hpp"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <system_error>

namespace tw::platform::qt {

std::string QtTrash::moveToTrash(const std::filesystem::path& item) {
    std::error_code ec;
    // A dangling link is still something to trash; only nothing at all is not.
    if (std::filesystem::symlink_status(item, ec).type() == std::filesystem::file_type::not_found) {
        return "There is nothing at \"" + item.string() + "\" to move to the Trash.";
    }
    if (!QFile::moveToTrash(QFile::decodeName(QByteArray(item.c_str())))) {
        return "\"" + item.filename().string() + "\" could not be moved to the Trash.";
    }
    return {};
}

}  // namespace tw::platform::qt
