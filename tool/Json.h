#pragma once
// The JSON documents of --json: one document per run on the standard
// output, made with nlohmann::json.
//
// A JSON text is UTF-8 whatever the locale. Every name (of a path, of a kit
// file) is given as its text in UTF-8, with U+FFFD for what is no character
// (a lone UTF-16 surrogate, which a kit may hold). Where a name's bytes in
// the file system are not that UTF-8 (a locale whose encoding is not UTF-8,
// or a name that is not text), the document's object "name_bytes" maps the
// name as given to its exact bytes in hexadecimal; a name that cannot be a
// file name at all has no entry.
#include "stdx/String.h"
#include "trust/KitCheck.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace dpk {

// Keys stay in the order they are set: the result first.
using Json = nlohmann::ordered_json;

// The text of a name or message as UTF-8, U+FFFD for a lone surrogate.
std::string Utf8(const stdx::ustring& text);
// A message in the locale's encoding (as dpk's own messages are) as UTF-8.
std::string Utf8FromLocale(const std::string& text);

class JsonNames {
public:
    // The name as text, noting its bytes when they are not that text.
    std::string Name(const stdx::ustring& name);
    // Adds "name_bytes" to `document` when a name needed it.
    void AddTo(Json& document) const;

private:
    std::map<std::string, std::string> bytes_;
};

// Writes the document and a line feed to the standard output.
void PrintJson(const Json& document);

// What the check of a kit by the files beside it found (trust/KitCheck.h),
// as the object "kit_check": "checksum" and "signature" with their states,
// and "key_id", "signer" and "trusted_key" where there are such.
Json CheckDocument(const trust::KitVerdict& verdict);

}  // namespace dpk
