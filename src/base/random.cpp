#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <exception>
#include <random>

namespace orvela {

bool random_bytes(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got == out.size()) return true;
  try {
    std::random_device device;
    for (size_t i = got; i < out.size(); ++i) out[i] = static_cast<uint8_t>(device());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace orvela
