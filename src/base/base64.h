// Standard Base64 (the alphabet with "+" and "/", padded with "="), through libsodium: the frames
// handed to the pages, the images sent to the local vision model, the page nonces, the script hash
// sources, and the update keys and signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvela {

// The bytes in standard padded Base64, without line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of a strict standard Base64 text: padded to a multiple of four characters, no white
// space or other character outside the alphabet, the unused bits of the last character zero.
// Nothing for any other text. The empty text is the empty bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvela
