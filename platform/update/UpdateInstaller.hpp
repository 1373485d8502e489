#pragma once

#include <filesystem>

#include "platform/update/UpdateFeed.hpp"

// Replaces the application bundle with a downloaded release. Everything happens in a staging
// folder beside the bundle, on the same disk, so that the new bundle goes into place with one
// rename and the old one is never half replaced.
namespace tw::platform::update {

// ".<bundle name>.update" beside the bundle.
std::filesystem::path stagingFolderFor(const std::filesystem::path& bundle);

// Checks the downloaded archive at `archive` against the item's length and signature (on a
// mismatch the archive is deleted, never opened), unpacks it inside the staging folder, checks
// that it holds a bundle of the same name and identifier as `bundle`, and swaps the two: the new
// bundle takes the old one's place in one step and the old one is removed. Throws UpdateError
// with a sentence saying what went wrong; the installed bundle is then unchanged and the staging
// folder (archive included) is removed.
void installArchive(const std::filesystem::path& archive, const UpdateItem& item,
                    const crypto::PublicKey& publicKey, const std::filesystem::path& bundle);

}  // namespace tw::platform::update
