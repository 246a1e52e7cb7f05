// Unicode text helpers over ICU. Input and output are UTF-8; decoding, encoding, counting and
// cutting of UTF-8 itself are in base/utf8.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvela::text {

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view s);
// Full Unicode upper-casing (root locale).
std::string to_upper(std::string_view s);

// Removes every Unicode white-space character (White_Space property) from both ends.
std::string trim(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);

// Character classes of one code point.
bool is_alphanumeric(char32_t c);  // Unicode letters (Alphabetic) or numbers (Nd, Nl, No)
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_whitespace(char32_t c);

// Splits at every occurrence of the separator (which must not be empty).
std::vector<std::string> split(std::string_view s, std::string_view sep);

// Replaces every occurrence of `from` (not empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Replaces every occurrence of a folder's path that names the folder itself or an entry inside it
// ("/home/al" and "/home/al/x", not "/home/alice") by `to`. Trailing slashes of the folder are
// ignored; the root folder and the empty path replace nothing. For texts that leave the machine
// with the user's home folder written as "~".
std::string replace_folder_path(std::string_view s, std::string_view folder, std::string_view to);

// The text made safe to show on one line of the log (or of a status): line feed, carriage return
// and tab are written as \n, \r and \t; every other control character (U+0000..U+001F, U+007F,
// the C1 controls U+0080..U+009F) and the line and paragraph separators U+2028 and U+2029 as
// \u{hex} with lower-case digits (ESC is \u{1b}); each byte of invalid UTF-8 as \x{hex}. Everything
// else, backslashes included, stays as it is: the result is for reading, not for reading back.
std::string escape_controls(std::string_view s);

// Appends a number in lower-case hexadecimal digits, without leading zeros ("0" for 0).
void append_hex(std::string& out, uint32_t v);

bool contains(std::string_view s, std::string_view part);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Converts between UTF-8 and UTF-16 (for lengths counted in UTF-16 units, such as window titles).
std::u16string to_utf16(std::string_view s);
std::string from_utf16(std::u16string_view s);

}  // namespace orvela::text
