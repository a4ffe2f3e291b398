#pragma once
// Update-signing key pairs made at run time, and minisign signature files
// written with them, so that no secret key ever sits in the repository.
// The files are laid out exactly as the minisign tool writes them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

enum class SignatureForm { Plain, Prehashed };  // minisign's "Ed" and "ED"

struct SignOptions {
  SignatureForm form = SignatureForm::Prehashed;
  std::string trusted_comment = "timestamp:1700000000\tfile:Quindaveral\thashed";
};

class MinisignKey {
 public:
  // A fresh Ed25519 key pair with a random key id.
  static MinisignKey generate();

  // The key file: "untrusted comment: minisign public key <ID>\n<key line>\n".
  std::string public_key_file() const;
  // The Base64 form of the key file, as the application context carries it.
  std::string public_key_base64() const;
  // The key line alone.
  std::string public_key_line() const;

  // The text of a signature file for `data`.
  std::string sign(std::string_view data, const SignOptions& options = {}) const;

  // A copy with the key id of `other` but its own secret key: signatures
  // that claim to come from `other`'s key.
  MinisignKey with_key_id_of(const MinisignKey& other) const;

  const std::array<std::uint8_t, 8>& key_id() const { return m_key_id; }

 private:
  std::array<std::uint8_t, 8> m_key_id{};
  std::array<std::uint8_t, 32> m_public{};
  std::array<std::uint8_t, 64> m_secret{};
};

// The trusted comment of a release build of `version`: minisign's usual
// fields and the "version:<version>" field that the updater requires.
std::string release_comment(std::string_view version);

// Base64 (standard alphabet, padded) of some bytes.
std::string base64(std::string_view bytes);

}  // namespace support
