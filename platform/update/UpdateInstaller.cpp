/*
 * Replaces an installed bundle with the one in a downloaded archive. installArchive reads the
 * archive into memory once, then verifies and unpacks those same bytes, so a later change to the
 * file on disk has no effect. Unpacking and the checks on the result happen in a staging folder
 * beside the bundle, and the installed version is touched only by the final swap.
 */
#include "platform/update/UpdateInstaller.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bundle/Bundle.hpp"
#include "platform/update/TarExtractor.hpp"
#include "platform/update/UpdateError.hpp"

namespace tw::platform::update {

namespace fs = std::filesystem;

namespace {

// Errors are dropped so that a failed cleanup cannot take the place of the error being reported.
void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Reads the archive only when its size is the one the signed feed announced.
crypto::Bytes readAnnounced(const fs::path& archive, const UpdateItem& item) {
    std::error_code ec;
    auto size = fs::file_size(archive, ec);
    // Empty bytes stand for a missing file or a wrong size; verified() turns them down, so both
    // end in failedCheck.
    if (ec || size != item.archiveLength) return {};
    return crypto::readFile(archive);
}

bool verified(const crypto::Bytes& bytes, const UpdateItem& item,
              const crypto::PublicKey& publicKey) {
    // The size is compared again because the file could have changed between file_size and the
    // read.
    return !bytes.empty() && bytes.size() == item.archiveLength &&
           crypto::verify(bytes, item.archiveSignature, publicKey);
}

[[noreturn]] void failedCheck(const fs::path& archive) {
    removeQuietly(archive);
    throw UpdateError("The downloaded update does not match its signature and was deleted.");
}

// Puts `staged` where `bundle` is and `bundle` where `staged` was, in one step when the file
// system can exchange the two names.
void swapIntoPlace(const fs::path& staged, const fs::path& bundle) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
        return;
    }
    // EINVAL and ENOSYS mean that the file system or the kernel lacks the exchange; any other
    // error is reported without trying the plain renames.
    if (errno != EINVAL && errno != ENOSYS) {
        throw UpdateError(std::string("The new version could not be put in place: ") +
                          std::strerror(errno) + ".");
    }
    // Without the exchange: the old bundle steps aside first, and comes back if the new one
    // cannot take its place.
    fs::path aside = staged.parent_path() / "previous";
    std::error_code ec;
    fs::rename(bundle, aside, ec);
    if (ec)
        throw UpdateError("The installed version could not be moved aside: " + ec.message() + ".");
    // Between these two renames no bundle exists at the installed path.
    fs::rename(staged, bundle, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, bundle, back);
        throw UpdateError("The new version could not be put in place: " + ec.message() + ".");
    }
    fs::rename(aside, staged, ec);
}

}  // namespace

fs::path stagingFolderFor(const fs::path& bundle) {
    // For /opt/App.app this gives /opt/.App.app.update; sharing the parent folder matters because
    // a rename cannot cross file systems.
    return bundle.parent_path() / ("." + bundle.filename().string() + ".update");
}

void installArchive(const fs::path& archive, const UpdateItem& item,
                    const crypto::PublicKey& publicKey, const fs::path& bundle) {
    fs::path staging = stagingFolderFor(bundle);
    try {
        auto bytes = readAnnounced(archive, item);
        if (!verified(bytes, item, publicKey)) failedCheck(archive);

        fs::path unpacked = staging / "unpacked";
        // Leftovers of an interrupted install would make extractTar refuse their files as
        // appearing twice.
        removeQuietly(unpacked);
        fs::create_directories(unpacked);
        extractTar(bytes, unpacked);

        fs::path staged = unpacked / bundle.filename();
        // symlink_status does not follow links, so a link to a folder is refused here too.
        if (!fs::is_directory(fs::symlink_status(staged))) {
            throw UpdateError("The update archive holds no " + bundle.filename().string() + ".");
        }
        auto installedId = Bundle(bundle).bundleIdentifier();
        auto stagedId = Bundle(staged).bundleIdentifier();
        // A missing identifier is tested on its own, since two missing ones would compare equal.
        if (!stagedId || stagedId != installedId) {
            throw UpdateError("The update archive holds an application of another identifier (" +
                              stagedId.value_or("none") + ").");
        }
        swapIntoPlace(staged, bundle);
    } catch (const UpdateError&) {
        // UpdateError passes unchanged; the handler below wraps others, such as file-system
        // errors, in one.
        removeQuietly(staging);
        throw;
    } catch (const std::exception& error) {
        removeQuietly(staging);
        throw UpdateError(std::string("The update could not be installed: ") + error.what());
    }
    // After the swap the staging folder holds the old version, which is deleted here.
    removeQuietly(staging);
}

}  // namespace tw::platform::update
