/*
 * Creates, stores and checks the administrator password of a simulated Mac. setPassword() writes a
 * libsodium hash string to the file named by passwordHashPath(), and checkPassword() reads that
 * file anew on each call, so a changed password counts from the next check without a restart.
 * generatePassword() and readPasswordFile() supply passwords but store nothing themselves.
 */
#include "macsim/admin/AdminPassword.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/mac/Protocol.hpp"

namespace tw::macsim::admin {

namespace fs = std::filesystem;

namespace {

void ensureSodium() {
    // The static makes initialization run once per process. sodium_init returns 0 the first time,
    // 1 if the library was already started and -1 on failure, so both 0 and 1 count as ready.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw tw::Error("The password library could not start.");
}

}  // namespace

fs::path passwordHashPath(const fs::path& root) {
    return root / std::string(platform::mac::protocol::kStateFolder) / "admin-password.hash";
}

std::string generatePassword() {
    ensureSodium();
    // No 0/o, 1/l/i: read aloud or typed from a terminal without doubt.
    static constexpr std::string_view alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string password;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) password += '-';
        for (int i = 0; i < 5; ++i) {
            // The alphabet has 31 characters, so 20 of them give about 99 bits.
            // randombytes_uniform avoids the bias that a plain remainder of a random number would
            // bring.
            password += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
        }
    }
    return password;
}

void setPassword(const fs::path& root, std::string_view password) {
    ensureSodium();
    if (password.empty()) throw tw::Error("The administrator password must not be empty.");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw tw::Error("The administrator password could not be hashed (out of memory).");
    }
    const fs::path file = passwordHashPath(root);
    fs::create_directories(file.parent_path());
    // The hash goes to a neighbouring file that then replaces the old one by rename, so a failed
    // write leaves the previous password in force.
    fs::path temporary = file;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw tw::Error("The administrator password could not be stored in " + file.string() + ".");
    std::string text = std::string(hash) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync comes first in the expression so that it runs even after a short write; a failure of
    // either one prevents the rename.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    std::error_code error;
    if (written) fs::rename(temporary, file, error);
    if (!written || error) {
        fs::remove(temporary, error);
        throw tw::Error("The administrator password could not be stored in " + file.string() + ".");
    }
}

bool checkPassword(const fs::path& root, std::string_view password) {
    ensureSodium();
    std::ifstream in(passwordHashPath(root));
    std::string hash;
    if (!in || !std::getline(in, hash) || hash.empty()) return false;
    // The stored string carries its own salt and cost settings, so the verification needs nothing
    // else. A missing, unreadable or empty file has already returned false.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string readPasswordFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw tw::Error("The password file " + file.string() + " cannot be read.");
    std::string line;
    std::getline(in, line);
    // A file with Windows line ends would otherwise give a password ending in an invisible
    // carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty())
        throw tw::Error("The password file " + file.string() +
                        " holds no password on its first line.");
    return line;
}

}  // namespace tw::macsim::admin
