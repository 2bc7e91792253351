// dpk keygen: a minisign key pair for signing kits.
#include "Commands.h"
#include "trust/Signing.h"

#include <filesystem>
#include <iostream>

namespace dpk {
namespace {

namespace fs = std::filesystem;

constexpr OptionSpec kKeygenOptions[] = {{"--no-password", {}, false}, {"--force", {}, false}};

// Takes exactly two operands, the secret key file first and the public key file second; the first
// operand becomes secretFile and the second publicFile.
int Keygen(const CommandLine& line) {
    const std::vector<std::string> files =
        TakeOperands(line, 2, "keygen", "a secret key file and a public key file");
    const bool password = !line.Has("--no-password");
    const bool force = line.Has("--force");
    const fs::path secretFile = files[0];
    const fs::path publicFile = files[1];
    // Without --force, a path that already exists stops the command before any password is asked
    // or any key is made, so neither file is touched.
    if (!force) {
        for (const fs::path& file : {secretFile, publicFile}) {
            std::error_code error;
            // symlink_status does not follow links, so a symbolic link counts as existing even
            // when its target is missing; if the status cannot be read, the error_code form
            // reports no file and the path is treated as free.
            if (fs::exists(fs::symlink_status(file, error))) {
                return Report(file.string() + " exists; --force replaces it", kFailure);
            }
        }
    }
    try {
        // The password is obtained before the key is generated or any file is written, so a
        // failure here leaves both paths as they were.
        const std::string secret =
            password ? KeyPassword("Password for the new secret key", true) : std::string();
        const trust::SecretKey key = trust::GenerateSecretKey();
        // The secret key is written before the public one; a null password pointer stores it
        // unencrypted, as --no-password asks.
        trust::ReplaceFile(secretFile, trust::SecretKeyFileText(key, password ? &secret : nullptr), false);
        trust::ReplaceFile(publicFile, trust::PublicKeyFile(key.Public()), true);
        // The last line printed is the public key text that users add to their trusted keys.
        std::cout << "secret key " << trust::KeyIdText(key.id) << " written to " << secretFile.string()
                  << " (keep it secret)\n"
                  << "public key written to " << publicFile.string() << "; users trust it with the line\n"
                  << trust::PublicKeyText(key.Public()) << '\n';
    } catch (const std::runtime_error& error) {
        // Any runtime_error from the password, the key generation or the writes becomes exit
        // status kFailure with its message.
        return Report(error.what(), kFailure);
    }
    return kSuccess;
}

}  // namespace

const Command kKeygenCommand{
    "keygen", "SECRETKEY PUBLICKEY [--no-password] [--force]",
    "Makes a minisign key pair for signing kits ('dpk pack --sign SECRETKEY'): the\n"
    "secret key SECRETKEY, readable by its owner alone, and the public key PUBLICKEY,\n"
    "both in minisign's formats, so that 'minisign -S' and 'minisign -V' take them\n"
    "as well. The secret key is encrypted with a password, asked twice on the\n"
    "terminal, or taken from ZQP8_KEY_PASSWORD when that is set.\n\n"
    "Users trust kits signed with the key by adding the public key's second line to\n"
    "~/.Zq/zqlaunch/trusted-keys, or /etc/zqp8/trusted-keys for every user.\n\n"
    "  --no-password   store the secret key unencrypted (as 'minisign -G -W')\n"
    "  --force         replace files that exist\n\n"
    "Exit status: 0 when both files were written, 1 when they could not be, 2 for a\n"
    "wrong command line.\n",
    kKeygenOptions, Keygen};

}  // namespace dpk
