#include "platform/linux/x11/facilities.h"

namespace orvela::platform::x11 {

// PLACEHOLDER: not built yet.
std::shared_ptr<Ocr> make_ocr(const OcrOptions&) { return nullptr; }

}  // namespace orvela::platform::x11
