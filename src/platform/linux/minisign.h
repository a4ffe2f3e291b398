#pragma once
// Reading minisign public keys and signatures, and checking a signature with
// libsodium (Ed25519; BLAKE2b-512 for the prehashed form).
//
// Formats (as the minisign tool writes them):
//   public key file:  "untrusted comment: <text>\n" + Base64("Ed" | key id (8) | key (32)) + "\n"
//   signature file:   "untrusted comment: <text>\n"
//                     + Base64(algorithm (2) | key id (8) | signature (64)) + "\n"
//                     + "trusted comment: <text>\n"
//                     + Base64(global signature (64)) + "\n"
// The algorithm is "Ed" (the signature covers the file itself) or "ED" (it
// covers the file's BLAKE2b-512 digest); the global signature covers the
// signature followed by the trusted comment's text, so that comment cannot
// be changed either.
//
// Every function may be called from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Plain, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A key id as minisign shows it: 16 upper-case hex digits of the id read as
// a little-endian number ("B7A8E6125AB62323").
std::string key_id_text(const KeyId& id);

// A public key given as the key file's text, as its key line alone, or as
// the Base64 form of the key file (how the application context carries it).
common::Result<PublicKey> parse_public_key(std::string_view text);

// The text of a signature file (a line feed or CR LF after each line; the
// last line feed may be missing).
common::Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made by `key` over `data`, trusted comment
// included. Fails with a text that says which check failed.
common::Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The same over the first `size` bytes of the open file `fd`, which must be
// exactly that long, read from the file itself: the prehashed form in
// pieces, the legacy form through a read-only mapping (it signs the whole
// file at once), so that neither holds the file in memory.
common::Status verify_file(const PublicKey& key, const Signature& signature, int fd, std::uint64_t size);

// Checks only that `signature`'s trusted comment was signed by `key`, so
// that what the comment says can be relied on before the file is at hand.
common::Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

}  // namespace platform::minisign
