// The inline scripts of an HTML page: the text of every script element without a src attribute,
// exactly as it stands between the start tag and the end tag. The content security policy allows
// such a script by the SHA-256 hash of that text, so the build hashes what this finds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvela::embed {

// The texts of the page's inline scripts, in document order. Comments ("<!-- ... -->") are
// skipped; tag and attribute names are matched without regard to case; attribute values may be
// quoted with either quote or unquoted. A script element that is never closed ends the page.
std::vector<std::string> inline_scripts(std::string_view html);

// The hash source of the bytes: "'sha256-" + standard Base64 of their SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes);

// The content type a file is served with, by its extension (".woff2", any case); a type the pages
// do not use is "application/octet-stream".
std::string mime_of(std::string_view ext);

}  // namespace orvela::embed
