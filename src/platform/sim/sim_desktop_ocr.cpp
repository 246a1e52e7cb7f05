// The simulated desktop: the OCR facility (reads back what the captures drew).
#include "platform/sim/sim_desktop.h"

#include "platform/sim/sim_desktop_internal.h"

namespace orvela::platform::sim {

// ---- OCR ----------------------------------------------------------------------------------------

Result<std::vector<OcrWord>> SimDesktop::recognize(const Bitmap& image) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++ocr_calls_;
    note_locked("recognize " + std::to_string(image.width) + "x" + std::to_string(image.height));
    ORVELA_SIM_FAIL(ocr);
    if (!image.complete()) return err("the image holds fewer bytes than its size calls for");
    if (!ocr_words_.empty()) return ocr_words_;
  }
  if (image.width == 0 || image.height == 0) return std::vector<OcrWord>{};
  const Fingerprint fp = fingerprint(image);
  std::lock_guard<std::mutex> lock(mu_);
  return frames_.read(fp, image.width, image.height);
}

void SimDesktop::set_ocr_words(std::vector<OcrWord> words) {
  std::lock_guard<std::mutex> lock(mu_);
  ocr_words_ = std::move(words);
}

size_t SimDesktop::ocr_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ocr_calls_;
}

}  // namespace orvela::platform::sim
