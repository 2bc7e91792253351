// dpk keygen: a minisign key pair for signing kits.
#include "tool/Commands.h"
#include "tool/Password.h"
#include "tool/Report.h"
#include "trust/Signing.h"

#include <filesystem>
#include <iostream>

namespace dpk {
namespace {

namespace fs = std::filesystem;

}  // namespace

int Keygen(const CommandLine& line) {
    // TakeOperands enforces the two operands, so files[0] (the secret key file) and files[1] (the
    // public key file) always exist.
    const std::vector<std::string> files =
        TakeOperands(line, 2, "keygen", "a secret key file and a public key file");
    const bool password = !line.Has("--no-password");
    const bool force = line.Has("--force");
    const fs::path secretFile = files[0];
    const fs::path publicFile = files[1];
    if (!force) {
        // Without --force, either file already existing refuses the run; symlink_status makes a
        // dangling symbolic link count as existing too.
        for (const fs::path& file : {secretFile, publicFile}) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(file, error))) {
                return Report(file.string() + " exists; --force replaces it", kFailure);
            }
        }
    }
    try {
        // With --no-password no password is asked for, and a null pointer is passed to
        // SecretKeyFileText instead of one.
        const std::string secret =
            password ? KeyPassword("Password for the new secret key", true) : std::string();
        const trust::SecretKey key = trust::GenerateSecretKey();
        // The secret key file is written first, so a failure while writing the public key leaves
        // the secret key file already written.
        trust::ReplaceFile(secretFile, trust::SecretKeyFileText(key, password ? &secret : nullptr), false);
        trust::ReplaceFile(publicFile, trust::PublicKeyFile(key.Public()), true);
        std::cout << "secret key " << trust::KeyIdText(key.id) << " written to " << secretFile.string()
                  << " (keep it secret)\n"
                  << "public key written to " << publicFile.string() << "; users trust it with the line\n"
                  << trust::PublicKeyText(key.Public()) << '\n';
    } catch (const std::runtime_error& error) {
        // Any runtime_error from asking the password, generating the key or writing either file
        // ends the command with kFailure.
        return Report(error.what(), kFailure);
    }
    return kSuccess;
}

}  // namespace dpk
