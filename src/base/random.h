// Random bytes from the system's source, fit for secrets (nonces, install ids).
#pragma once

#include <cstdint>
#include <span>

namespace orvela {

// Fills the bytes from the system's random source; where the system call is missing (a very old
// kernel) from the standard library's random device. False only when neither gives bytes.
bool random_bytes(std::span<uint8_t> out);

}  // namespace orvela
