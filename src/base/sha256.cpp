#include "base/sha256.h"

#include <sodium.h>

#include "base/rt.h"

namespace orvela {

struct Sha256::Impl {
  crypto_hash_sha256_state state;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  rt::check(crypto_hash_sha256_init(&impl_->state) == 0, "SHA-256 digest could not be set up");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  rt::check(crypto_hash_sha256_update(&impl_->state,
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size()) == 0,
            "SHA-256 digest update failed");
}

std::string Sha256::digest() {
  unsigned char md[crypto_hash_sha256_BYTES];
  rt::check(crypto_hash_sha256_final(&impl_->state, md) == 0, "SHA-256 digest failed");
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string Sha256::hex_digest() {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string md = digest();
  std::string out;
  out.reserve(2 * md.size());
  for (const char c : md) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.digest();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace orvela
