// SHA-256 digests (libsodium), fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvela {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far: its 32 bytes, or as 64 lower-case hexadecimal digits.
  // The digest is then finished and update must not be called again.
  std::string digest();
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of some bytes: its 32 bytes, or as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Whether a text is a SHA-256 digest written as 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);

}  // namespace orvela
