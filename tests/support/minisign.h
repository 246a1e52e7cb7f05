// Test-time minisign keys and signatures: a fresh Ed25519 key pair per test and signature files in
// minisign's format, so no test holds a fixed private key.
//
//   public-key file: "untrusted comment: …\n" + Base64("Ed" + key id (8) + public key (32)) + "\n"
//   signature file:  "untrusted comment: …\n" + Base64(algorithm + key id (8) + signature (64))
//                    + "\ntrusted comment: <text>\n" + Base64(global signature (64)) + "\n"
// The algorithm "Ed" signs the data itself, "ED" its BLAKE2b-512 digest; the global signature
// covers the 64-byte signature followed by the trusted comment's text.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"

namespace orvela::testing {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignSignOptions {
  bool prehashed = true;  // "ED"; false gives the legacy "Ed" form
  std::string trusted_comment = "timestamp:1767225600\tfile:orvela\thashed";
  std::string untrusted_comment = "signature from minisign secret key";
  // The key id written into the signature instead of the signing key's own.
  std::optional<MinisignKeyId> key_id;
};

class MinisignKey {
 public:
  using KeyId = MinisignKeyId;
  using SignOptions = MinisignSignOptions;

  MinisignKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  const KeyId& id() const { return id_; }

  // The key id as minisign shows it (the bytes read as a little-endian number, in hex).
  std::string id_text() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = id_.size(); i-- > 0;) {
      out.push_back(kHex[id_[i] >> 4]);
      out.push_back(kHex[id_[i] & 15]);
    }
    return out;
  }

  // The text of the public-key file.
  std::string public_key_file() const {
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    line.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return "untrusted comment: minisign public key " + id_text() + "\n" + base64_encode(line) +
           "\n";
  }

  // The Base64 of the public-key file: the form the program embeds.
  std::string public_key_base64() const { return base64_encode(public_key_file()); }

  // The text of the signature file for the data.
  std::string sign(std::string_view data, const SignOptions& options = {}) const {
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    if (options.prehashed) {
      std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), secret_key_.data());
    }
    const KeyId& id = options.key_id ? *options.key_id : id_;
    std::string sig_line = options.prehashed ? "ED" : "Ed";
    sig_line.append(reinterpret_cast<const char*>(id.data()), id.size());
    sig_line.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    std::string signed_comment(reinterpret_cast<const char*>(sig.data()), sig.size());
    signed_comment += options.trusted_comment;
    std::array<uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_key_.data());

    return "untrusted comment: " + options.untrusted_comment + "\n" + base64_encode(sig_line) +
           "\ntrusted comment: " + options.trusted_comment + "\n" +
           base64_encode(std::string_view(reinterpret_cast<const char*>(global.data()),
                                          global.size())) +
           "\n";
  }

  std::string sign(const std::vector<uint8_t>& data, const SignOptions& options = {}) const {
    return sign(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
  }

 private:
  KeyId id_{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace orvela::testing
