/*
 * Connects the commands to the kit trust check. LoadChecked reads the trust settings, warns of
 * their problems and hands the load to core::LoadCheckedKit, which fills a KitVerdict. That
 * verdict is put into words three ways: KitRefusal for a failure message, CheckLines for terminal
 * lines, and CheckDocument for the JSON "kit_check" object. The last two use ChecksumWord and
 * SignatureWord for state names. KitRefusal and CheckLines take the kit name as the command line
 * gave it and name the .sha256 and .minisig files from it.
 */
#include "tool/KitTrust.h"

#include "tool/Json.h"
#include "tool/KitText.h"
#include "tool/Report.h"
#include "core/KitLoading.h"
#include "stdx/Utf8.h"
#include "trust/TrustedKeys.h"

#include <filesystem>

namespace dpk {

std::uint32_t LoadChecked(Kit& data, const stdx::ustring& kitPath, kit::LoadProgress<files::FileSystem>* progress,
                          trust::KitVerdict* verdict) {
    // The settings are read again on each call, so each load sees the trusted-keys files as they
    // are at that moment.
    const trust::TrustSettings settings = trust::LoadTrustSettings();
    // A key mistyped into a trusted-keys file would otherwise only show as
    // a kit signed with an untrusted key.
    for (const std::string& problem : settings.problems) {
        // Each problem is only reported as a warning; loading goes on.
        Report("warning: " + problem, kSuccess);
    }
    return core::LoadCheckedKit(data, kitPath, settings, progress, verdict);
}

std::string KitRefusal(std::uint32_t code, const trust::KitVerdict& verdict, const std::string& kit) {
    const std::string signature = kit + ".minisig";
    const std::string key = "key " + verdict.keyId;
    // The signature's states are looked at first, so a kit whose signature and checksum both
    // refuse it is reported by its signature; the states that do not refuse fall through to the
    // checksum.
    switch (verdict.signature) {
    case trust::SignatureState::Required:
        return "the kit is not signed (no " + signature + "), and signatures are required by " + verdict.requiredBy;
    case trust::SignatureState::Malformed:
        return signature + " is not a minisign signature file";
    case trust::SignatureState::Legacy:
        return signature + " is in minisign's legacy form (signed with -l), which is not accepted";
    case trust::SignatureState::Untrusted: {
        // When there is no user trust file, only the system file is named as the place to add the
        // key.
        const trust::TrustLocations where = trust::DefaultTrustLocations();
        const std::string files = where.userFile.empty()
                                      ? Printable(where.systemFile)
                                      : Printable(where.userFile) + " or " + Printable(where.systemFile);
        return "signed with " + key + ", which is not a trusted key (add its public key to " + files + ")";
    }
    case trust::SignatureState::Differs:
        return "the signature " + signature + " by " + key +
               " does not match: the kit or its signature was changed after signing";
    case trust::SignatureState::Absent:
    case trust::SignatureState::Pending:
    case trust::SignatureState::Verified:
        break;
    }
    // Only when neither the signature nor the checksum refused the kit does the loader's code
    // explain the refusal.
    switch (verdict.checksum) {
    case trust::ChecksumState::Unreadable:
        return kit + ".sha256 cannot be read as a file, so the kit cannot be checked against it";
    case trust::ChecksumState::Malformed:
        return "damaged kit: " + kit + ".sha256 is not one line as sha256sum writes it for " +
               std::filesystem::path(kit).filename().string();
    case trust::ChecksumState::Differs:
        return "damaged kit: its SHA-256 checksum is not the one in " + kit + ".sha256";
    case trust::ChecksumState::Absent:
    case trust::ChecksumState::Pending:
    case trust::ChecksumState::Matches:
        break;
    }
    return KitLoadFailure(code);
}

std::string ChecksumWord(trust::ChecksumState state) {
    switch (state) {
    case trust::ChecksumState::Absent:
        return "absent";
    case trust::ChecksumState::Unreadable:
        return "unreadable";
    case trust::ChecksumState::Malformed:
        return "malformed";
    case trust::ChecksumState::Pending:
        return "unchecked";
    case trust::ChecksumState::Matches:
        return "matches";
    case trust::ChecksumState::Differs:
        return "differs";
    }
    // Reached only for a value outside the enumerators, which gets an empty word.
    return {};
}

std::string SignatureWord(trust::SignatureState state) {
    switch (state) {
    case trust::SignatureState::Absent:
        return "absent";
    case trust::SignatureState::Required:
        return "required";
    case trust::SignatureState::Malformed:
        return "malformed";
    case trust::SignatureState::Legacy:
        return "legacy";
    case trust::SignatureState::Untrusted:
        return "untrusted";
    case trust::SignatureState::Pending:
        return "unchecked";
    case trust::SignatureState::Verified:
        return "verified";
    case trust::SignatureState::Differs:
        return "differs";
    }
    return {};
}

std::vector<std::string> CheckLines(const trust::KitVerdict& verdict, const std::string& kit) {
    std::string checksum = "checksum: " + ChecksumWord(verdict.checksum);
    // An absent checksum file is not named.
    if (verdict.checksum != trust::ChecksumState::Absent) {
        checksum += " (" + kit + ".sha256)";
    }
    std::string signature = "signature: " + SignatureWord(verdict.signature);
    // The key ID shows whenever the signature named one, even when untrusted or differing; where
    // it is trusted is added only for a verified signature.
    if (!verdict.keyId.empty()) {
        signature += " (key " + verdict.keyId;
        if (verdict.signature == trust::SignatureState::Verified) {
            signature += ", trusted in " + verdict.keySource;
        }
        signature += ")";
    }
    // The signer follows only a verified signature; e.g. "signature: verified (key ID, trusted in
    // FILE:LINE); signed by SIGNER".
    if (verdict.signature == trust::SignatureState::Verified) {
        signature += "; signed by " + verdict.Signer();
    }
    return {checksum, signature};
}

Json CheckDocument(const trust::KitVerdict& verdict) {
    // Being an ordered_json, the object keeps "checksum" before "signature".
    Json document = {{"checksum", ChecksumWord(verdict.checksum)}, {"signature", SignatureWord(verdict.signature)}};
    if (!verdict.keyId.empty()) {
        document["key_id"] = verdict.keyId;
    }
    if (verdict.signature == trust::SignatureState::Verified) {
        // Signed bytes, not the locale's text: UTF-8 as far as they are that.
        document["signer"] = Utf8(stdx::FromUtf8(verdict.trustedComment.data(), verdict.trustedComment.size()));
        // The key source is taken as locale-encoded text, unlike the signer, which comes from
        // signed bytes.
        document["trusted_key"] = Utf8FromLocale(verdict.keySource);
    }
    return document;
}

}  // namespace dpk
