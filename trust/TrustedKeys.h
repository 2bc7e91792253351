#pragma once
// Whose signatures are accepted, and whether a kit without a signature is
// refused. Two files name the trusted keys, each key on a line of its own as
// the second line of a minisign .pub file (its base64 form):
//
//   the user's     ~/.Zq/zqlaunch/trusted-keys
//   the system's   /etc/zqp8/trusted-keys
//
// In both, blank lines, lines beginning with '#' and "untrusted comment:"
// lines are passed over, so that a .pub file can be appended whole, and a
// line "require-signature" makes signatures required. So does the
// environment variable ZQP8_REQUIRE_SIGNATURE set to anything but "" or
// "0". Nothing turns the requirement off again once one of them turns it on.
// A file that is missing, cannot be read or is larger than 1 MiB names no
// key.
//
// Nor does a file that anybody but the running user or root could change
// (as ssh's StrictModes has it): one owned by another user, or writable by
// its group or by others. Its keys are not used, whoever put them there; its
// "require-signature" line still counts, since a requirement can only make
// the check stricter and dropping it would let whoever can write the file
// switch it off.
#include "stdx/String.h"
#include "trust/Minisign.h"

#include <string>
#include <vector>

namespace trust {

inline constexpr const char* kRequireSignatureVariable = "ZQP8_REQUIRE_SIGNATURE";
inline constexpr std::string_view kRequireSignatureLine = "require-signature";

struct TrustedKey {
    PublicKey key;
    std::string source;  // "FILE:LINE"
};

struct TrustSettings {
    std::vector<TrustedKey> keys;
    bool signaturesRequired = false;
    std::string requiredBy;  // the variable's name, or "FILE:LINE" of the first line that requires them
    // "FILE:LINE: what is wrong", for the lines that are none of the above,
    // and "FILE: what is wrong" for a file that cannot be read or is not used.
    std::vector<std::string> problems;
    // The files whose keys were not used because others could change them.
    std::vector<stdx::ustring> unsafeFiles;

    // The trusted keys with this key ID (IDs are chosen by whoever makes a
    // key, so more than one key may claim the same).
    std::vector<const TrustedKey*> WithId(const KeyId& id) const;
};

struct TrustLocations {
    stdx::ustring userFile;    // empty when there is no home directory
    stdx::ustring systemFile;
    const char* requireVariable = kRequireSignatureVariable;
};

// The user's file below the home directory, and the system's file.
TrustLocations DefaultTrustLocations();

TrustSettings LoadTrustSettings(const TrustLocations& where = DefaultTrustLocations());

}  // namespace trust
