// Sensitive flags: words of a session's frames that look like passwords, bank or card details,
// social security numbers or secret keys, kept in sensitive_flags.json of the session folder until
// the user dismisses them or has the flagged areas blurred.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image/image.h"
#include "base/json/record.h"
#include "base/result.h"
#include "desktop/ocr.h"

namespace orvela::recording {

inline constexpr const char* kSensitiveFlagsFile = "sensitive_flags.json";

// One flagged word in one frame.
//
// Besides the word's point, the analysis records the size of the area to hide, measured from that
// point to the right and bottom edges of the flagged words and of every word after them on the
// same line (the value next to a "Password:" label). Readers that do not know `width` and `height`
// skip them; a file without them (an older one) blurs the fixed box around the point alone.
struct SensitiveFlag {
  std::string frame_file;  // file name of the frame in the session folder
  int32_t x = 0;           // left edge of the word in frame pixels
  int32_t y = 0;           // top edge of the word in frame pixels
  std::string category;    // "Password", "Bank details", "Card details", "SSN", "API/secret key"
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  friend bool operator==(const SensitiveFlag&, const SensitiveFlag&) = default;
};

// The flags that the words of one frame give, in word order. A word is tested against the
// keyword table from the top and the first row that matches decides; keywords of several words
// ("card number") match consecutive words of one line.
std::vector<SensitiveFlag> find_sensitive_words(const std::vector<desktop::OcrText>& words,
                                                std::string_view frame_file);

// The flag file's text: the list in the pretty form, keys in record order.
std::string sensitive_flags_text(const std::vector<SensitiveFlag>& flags);

// Reads the flag file's text; the JSON reader's error text on failure. Every record needs
// frame_file, x, y and category, x and y whole numbers in the signed 32-bit range; other keys are
// skipped, a key given twice fails, and the record may also be the list of the values in record
// order. `width` and `height` are taken when both are whole numbers from 0 to 2^31-1; otherwise
// the flag has no area.
Result<std::vector<SensitiveFlag>> read_sensitive_flags(std::string_view text);

// The flags of a session folder; the empty list when the file is missing, unreadable or invalid.
std::vector<SensitiveFlag> get_sensitive_flags(const std::filesystem::path& session_dir);

// The reply form of a list of flags: compact, with the keys frame_file, x, y and category.
std::string sensitive_flags_reply(const std::vector<SensitiveFlag>& flags);

// Deletes the flag file when it exists; the system's error text when the deletion fails.
Status remove_sensitive_flags(const std::filesystem::path& session_dir);

// The fixed blur box around a flag point in a w x h frame: 220 x 50 pixels with the point 110
// pixels from its left and 25 from its top edge, moved inside at the left and top edges and cut
// at the right and bottom edges.
image::Rect flag_blur_box(int32_t x, int32_t y, uint32_t w, uint32_t h);

// The area that blurring a flag covers in a w x h frame: the fixed box, widened to hold the
// recorded area of the flagged word and its value when the flag carries one.
image::Rect flag_blur_area(const SensitiveFlag& flag, uint32_t w, uint32_t h);

// Blurs the flagged areas in the frame files (each frame read and written once) and then removes
// the flag file. A frame file that no longer exists has nothing left to hide: its flags go. A
// frame that cannot be read, decoded or written, or whose name is not a plain file name, is left
// as it is and keeps its flags in the file, and the call fails naming it.
Status blur_sensitive_areas(const std::filesystem::path& session_dir);

}  // namespace orvela::recording

namespace orvela::json {

// A size of a flag's area: kept when it is a whole number from 0 to 2^31-1 and otherwise read as
// absent, so that a size a reader cannot use never costs the flag itself.
struct FlagAreaSizeCodec {
  static constexpr std::string_view expecting = "a size";
  template <class S>
  static bool read(S& s, std::optional<int32_t>& out) {
    Value v;
    if (!s.read_value(v)) return false;
    if (v.is_u64() && v.as_u64() <= static_cast<uint64_t>(INT32_MAX)) {
      out = static_cast<int32_t>(v.as_u64());
    } else {
      out.reset();
    }
    return true;
  }
  static void write(Writer& w, const std::optional<int32_t>& v) {
    Codec<std::optional<int32_t>>::write(w, v);
  }
  static Value to_value(const std::optional<int32_t>& v) {
    return Codec<std::optional<int32_t>>::to_value(v);
  }
};

template <>
struct Record<recording::SensitiveFlag> {
  using F = recording::SensitiveFlag;
  static constexpr std::string_view name = "SensitiveFlag";
  // The area's sizes are written only while present; a flag keeps an area only when both are
  // (read_sensitive_flags).
  static constexpr auto fields =
      std::make_tuple(field("frame_file", &F::frame_file), field("x", &F::x), field("y", &F::y),
                      field("category", &F::category),
                      field_if_present_with<FlagAreaSizeCodec>("width", &F::width),
                      field_if_present_with<FlagAreaSizeCodec>("height", &F::height));
};

}  // namespace orvela::json
