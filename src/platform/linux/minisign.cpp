#include "platform/linux/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::minisign {

namespace {

using common::Error;
using common::Result;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// libsodium must be set up once before use; sodium_init() is safe to call
// again and from several threads.
common::Status ready() {
  if (sodium_init() < 0) return Error("Could not initialise libsodium");
  return {};
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Only the line end goes: a trusted comment is signed exactly as it stands.
std::string_view trim_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trim_line(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = from_base64(line);
  if (!bytes) return Error("Invalid update public key: the key line is not Base64");
  if (bytes->size() != 42) return Error("Invalid update public key: the key line has " + std::to_string(bytes->size()) + " bytes, not 42");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error("Invalid update public key: not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> key_from_file(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted))
    return Error("Invalid update public key: expected a comment line and a key line");
  return key_from_line(lines[1]);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[static_cast<std::size_t>(i)];
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(n));
  return text;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  QV_TRY(ready());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return Error("Invalid update public key: empty");
  if (starts_with(text, kUntrusted)) return key_from_file(text);
  auto bytes = from_base64(text);
  if (!bytes) return Error("Invalid update public key: not Base64");
  std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (starts_with(decoded, kUntrusted)) return key_from_file(decoded);
  return key_from_line(text);
}

Result<Signature> parse_signature(std::string_view text) {
  QV_TRY(ready());
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 4) return Error("Invalid update signature: expected four lines");
  if (!starts_with(lines[0], kUntrusted)) return Error("Invalid update signature: the first line is not an untrusted comment");
  if (!starts_with(lines[2], kTrusted)) return Error("Invalid update signature: the third line is not a trusted comment");
  auto main = from_base64(lines[1]);
  if (!main || main->size() != 74) return Error("Invalid update signature: the signature line is not 74 bytes of Base64");
  auto global = from_base64(lines[3]);
  if (!global || global->size() != 64) return Error("Invalid update signature: the global signature is not 64 bytes of Base64");
  Signature s;
  if ((*main)[0] == 'E' && (*main)[1] == 'd') {
    s.algorithm = Algorithm::Plain;
  } else if ((*main)[0] == 'E' && (*main)[1] == 'D') {
    s.algorithm = Algorithm::Prehashed;
  } else {
    return Error("Invalid update signature: unknown signature algorithm");
  }
  std::memcpy(s.key_id.data(), main->data() + 2, 8);
  std::memcpy(s.signature.data(), main->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

namespace {

common::Status check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    return Error("Update signature was made with another key (key id " + key_id_text(signature.key_id) +
                 ", expected " + key_id_text(key.key_id) + ")");
  }
  return {};
}

// `message` is the file itself (legacy form) or its digest (prehashed form).
common::Status check_signature(const PublicKey& key, const Signature& signature, const unsigned char* message,
                               std::size_t size) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
    return Error("Update signature does not verify");
  return {};
}

common::Status check_comment(const PublicKey& key, const Signature& signature) {
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return Error("Update signature's trusted comment does not verify");
  }
  return {};
}

Error read_error(int err) {
  return Error(std::string("Update signature could not be checked: cannot read the downloaded file: ") +
               std::strerror(err));
}

// The prehashed form's digest of the file's first `size` bytes.
common::Status digest_of_file(int fd, std::uint64_t size, unsigned char (&digest)[crypto_generichash_BYTES_MAX]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  std::vector<unsigned char> buffer(1u << 20);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(errno);
    }
    if (n == 0) return Error("Update signature could not be checked: the downloaded file is shorter than its size");
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  crypto_generichash_final(&state, digest, sizeof digest);
  return {};
}

}  // namespace

common::Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  QV_TRY(ready());
  QV_TRY(check_key_id(key, signature));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (signature.algorithm == Algorithm::Prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    QV_TRY(check_signature(key, signature, digest, sizeof digest));
  } else {
    QV_TRY(check_signature(key, signature, bytes, data.size()));
  }
  return check_comment(key, signature);
}

common::Status verify_file(const PublicKey& key, const Signature& signature, int fd, std::uint64_t size) {
  QV_TRY(ready());
  QV_TRY(check_key_id(key, signature));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_error(errno);
  // A mapping beyond the file's end would fault on first touch.
  if (static_cast<std::uint64_t>(st.st_size) != size)
    return Error("Update signature could not be checked: the downloaded file has " + std::to_string(st.st_size) +
                 " bytes, not " + std::to_string(size));
  if (signature.algorithm == Algorithm::Prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    QV_TRY(digest_of_file(fd, size, digest));
    QV_TRY(check_signature(key, signature, digest, sizeof digest));
  } else if (size == 0) {
    QV_TRY(check_signature(key, signature, nullptr, 0));
  } else {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return read_error(errno);
    auto checked = check_signature(key, signature, static_cast<const unsigned char*>(mapped),
                                   static_cast<std::size_t>(size));
    ::munmap(mapped, static_cast<std::size_t>(size));
    QV_TRY(std::move(checked));
  }
  return check_comment(key, signature);
}

common::Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  QV_TRY(ready());
  QV_TRY(check_key_id(key, signature));
  return check_comment(key, signature);
}

}  // namespace platform::minisign
