#include "platform/linux/updater_linux.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/files.h"
#include "common/json.h"
#include "context/context.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/minisign.h"
#include "platform/linux/updater_download.h"

namespace platform::linux_impl {

namespace {

using common::Error;
using common::Result;
using common::Status;
namespace json = common::json;
namespace fs = std::filesystem;

// Kept free beyond the download itself, so that an update never fills the disk.
constexpr std::uint64_t kSpareBytes = 16ull << 20;
constexpr std::chrono::milliseconds kConnectTimeout{10'000};

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  const char first = url[scheme.size()];
  return first != '/' && first != '?' && first != '#';
}

// /usr belongs to the system's package manager (all of it but /usr/local):
// an executable there came from a package, and replacing it behind the
// package manager's back would leave the package's files changed (and be
// undone by the next package upgrade). Only root could write there anyway.
bool in_package_managers_tree(const fs::path& executable) {
  const fs::path path = executable.lexically_normal();
  auto part = path.begin();
  if (part == path.end() || *part != "/") return false;
  if (++part == path.end() || *part != "usr") return false;
  return ++part != path.end() && *part != "local";
}

std::string user_agent(const std::string& version) { return "Quindaveral/" + version; }

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

Result<std::vector<std::string>> own_arguments() {
  QV_ASSIGN(std::optional<std::string> text, common::read_file("/proc/self/cmdline"));
  if (!text || text->empty()) return Error("Could not read this program's arguments");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The download of one platform, as the manifest lists it.
struct Build {
  std::string url;
  minisign::Signature signature;
  std::uint64_t size = 0;
};

struct Manifest {
  context::SemanticVersion version;
  std::string version_text;
  std::string date;
  std::string notes;
  std::optional<Build> build;  // none when the manifest lists nothing for this platform
};

Result<Build> read_build(const json::Value& v) {
  QV_ASSIGN(json::Record record, json::Record::open(v, "platform entry", {"url", "signature", "size"}));
  Build build;
  std::string signature;
  QV_TRY(record.required("url", build.url));
  QV_TRY(record.required("signature", signature));
  QV_TRY(record.required("size", build.size));
  if (!is_https(build.url)) return Error("the download address must use HTTPS");
  if (build.size == 0 || build.size > kMaxUpdateBytes) {
    return Error("the download size " + std::to_string(build.size) + " is out of range");
  }
  QV_ASSIGN(build.signature, minisign::parse_signature(signature));
  return build;
}

Result<Manifest> read_manifest(std::string_view text, std::string_view platform_name) {
  QV_ASSIGN(json::Value v, json::parse(text));
  if (!v.is_object()) return Error("the manifest is not a JSON object");
  QV_ASSIGN(json::Record record, json::Record::open(v, "manifest", {"version", "date", "notes", "platforms"}));
  Manifest m;
  QV_TRY(record.required("version", m.version_text));
  QV_ASSIGN(m.version, context::parse_semantic_version(m.version_text));
  QV_TRY(record.optional("date", m.date));
  QV_TRY(record.optional("notes", m.notes));
  const json::Value* platforms = record.get("platforms");
  if (platforms == nullptr) return Error("missing field `platforms`");
  if (!platforms->is_object()) return Error("`platforms` is not an object");
  if (const json::Value* entry = platforms->find(platform_name)) {
    auto build = read_build(*entry);
    if (!build.ok()) return build.error().wrap("invalid entry for " + std::string(platform_name));
    m.build = std::move(build).value();
  }
  return m;
}

// Our rule for the trusted comment: among its fields (separated by spaces
// or tabs, as minisign's own "timestamp:... file:..." are) exactly one is
// "version:<semantic version>", the version of the signed build. The
// comment is signed with the file, so a build signed for 0.1.0 cannot be
// offered as 0.3.0: an old build with a known fault stays old.
struct SignedVersion {
  std::string text;
  context::SemanticVersion version;
};

Result<SignedVersion> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> found;
  std::size_t start = 0;
  while (start < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    if (field.substr(0, kField.size()) == kField) {
      if (found) return Error("Update signature's trusted comment names more than one version");
      found = field.substr(kField.size());
    }
    start = end + 1;
  }
  if (!found) return Error("Update signature's trusted comment names no version (it needs version:<version>)");
  auto parsed = context::parse_semantic_version(*found);
  if (!parsed.ok()) {
    return parsed.error().wrap("Update signature's trusted comment names an invalid version \"" + std::string(*found) +
                               "\"");
  }
  return SignedVersion{std::string(*found), std::move(parsed).value()};
}

Error os_error(std::string_view what, const fs::path& path, int err) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// The new executable while it arrives: a file of our own beside the old one,
// removed again unless it is renamed into place.
class UpdateFile {
 public:
  // Whatever holds the name already is only a name to remove: a file left
  // by an install that died, or a link planted there. The file is made
  // anew, exclusively and never through a link, so no write goes anywhere
  // but into a file that this install made.
  static Result<std::unique_ptr<UpdateFile>> create(fs::path path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error("cannot remove the leftover", path, errno);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error("cannot create", path, errno);
    return std::unique_ptr<UpdateFile>(new UpdateFile(std::move(path), fd));
  }
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_placed) ::unlink(m_path.c_str());
  }

  int fd() const { return m_fd; }

  Status append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error("cannot write", m_path, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Gives the file its final permission bits, syncs it and renames it over
  // `target`.
  Status place(const fs::path& target, mode_t mode) {
    if (::fchmod(m_fd, mode) != 0) return os_error("cannot set the mode of", m_path, errno);
    if (::fsync(m_fd) != 0) return os_error("cannot write", m_path, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return os_error("cannot write", m_path, errno);
    if (::rename(m_path.c_str(), target.c_str()) != 0) return os_error("cannot replace", target, errno);
    m_placed = true;
    return {};
  }

 private:
  UpdateFile(fs::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}

  fs::path m_path;
  int m_fd = -1;
  bool m_placed = false;
};

class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(UpdaterOptions options, minisign::PublicKey key, context::SemanticVersion current,
               std::shared_ptr<Http> http)
      : m_options(std::move(options)), m_key(key), m_current(std::move(current)), m_http(std::move(http)) {}

 protected:
  Result<std::optional<UpdateOffer>> check_impl(std::chrono::milliseconds timeout) override {
    auto offered = fetch_offer(timeout);
    std::lock_guard lock(m_mutex);
    // A failed check leaves nothing to install: what it would install is unknown.
    m_offer.reset();
    if (!offered.ok()) return offered.error();
    if (!offered->has_value()) return std::optional<UpdateOffer>();
    m_offer = std::move(offered).value();
    return std::optional<UpdateOffer>(UpdateOffer{m_offer->version_text, m_options.current_version, m_offer->date,
                                                  m_offer->notes});
  }

  Status download_and_install_impl(std::chrono::milliseconds timeout) override {
    std::optional<Manifest> offer;
    {
      std::lock_guard lock(m_mutex);
      offer = m_offer;
    }
    if (!offer) return Error("No update to install: check for an update first");
    const Build& build = *offer->build;
    const fs::path& target = m_options.executable;
    const fs::path folder = target.parent_path();
    if (in_package_managers_tree(target)) {
      return Error("Quindaveral is installed in " + folder.string() +
                   " by the system's package manager: install the new version's package instead");
    }

    // Room for the new file beside the old one, checked before the download.
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
      if (free < build.size + kSpareBytes) {
        return Error("Not enough disk space for the update: it needs " + megabytes(build.size + kSpareBytes) +
                     " in " + folder.string() + ", " + megabytes(free) + " free");
      }
    }

    const fs::path temporary = folder / ("." + target.filename().string() + ".update");
    auto created = UpdateFile::create(temporary);
    if (!created.ok()) return created.error().wrap("Could not install the update");
    UpdateFile& file = **created;

    // Straight to the file as it arrives, never more than announced.
    DownloadRequest request;
    request.url = build.url;
    request.user_agent = user_agent(m_options.current_version);
    request.ca_file = m_options.ca_file;
    request.timeout = timeout;
    request.connect_timeout = std::min(timeout, kConnectTimeout);
    request.max_bytes = build.size;
    std::optional<Error> write_failed;
    auto got = download(request, [&](std::string_view piece) {
      Status written = file.append(piece);
      if (!written.ok()) write_failed = written.error();
      return written;
    });
    if (write_failed) return write_failed->wrap("Could not install the update");
    if (!got.ok()) return got.error().wrap("Update download failed");
    if (!got->success()) return Error("Update download failed: " + describe_status(got->status));
    if (got->too_long) {
      const std::string size = std::to_string(build.size);
      return Error("Update download is larger than the manifest says: " +
                   (got->announced ? std::to_string(*got->announced) + " bytes, not " + size
                                   : "more than " + size + " bytes"));
    }
    if (got->bytes < build.size) {
      return Error("Update download is incomplete: " + std::to_string(got->bytes) + " of " +
                   std::to_string(build.size) + " bytes");
    }

    // What is checked is what the file holds, read back from it: nothing
    // goes into place unless those very bytes verify.
    QV_TRY(minisign::verify_file(m_key, build.signature, file.fd(), build.size));

    // The old file's permission bits, but never its set-user-ID, set-group-ID
    // or sticky bits: a download must not gain another user's rights.
    mode_t mode = 0755;
    if (struct stat old {}; ::stat(target.c_str(), &old) == 0) mode = old.st_mode & 0777;
    if (auto placed = file.place(target, mode); !placed.ok()) return placed.error().wrap("Could not install the update");
    // The rename is in the folder's entries: sync them too, so the new file
    // and not the old one is there after a crash.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

  Status restart_impl() override {
    std::vector<char*> argv;
    for (std::string& a : m_options.arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new run starts clean: no descriptor of ours (X connection, pipes
    // to helpers, sockets) survives the exec, no signal stays blocked, and
    // SIGPIPE, which some of our parts ignore, is back to its default.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Kernels before 5.11 lack the flag: mark each open descriptor instead.
      std::error_code ec;
      for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int fd = -1;
        auto [ptr, failed] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (failed == std::errc() && ptr == name.data() + name.size() && fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    sigset_t none, mask;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &mask);
    struct sigaction pipe_default {}, pipe_before {};
    pipe_default.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &pipe_default, &pipe_before);
    ::execv(m_options.executable.c_str(), argv.data());
    const int err = errno;
    // Still running: the process goes on as it was (descriptors closing on
    // a later exec is all that stays changed).
    ::sigaction(SIGPIPE, &pipe_before, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return Error("Could not restart " + m_options.executable.string() + ": " + std::strerror(err));
  }

 private:
  Result<std::optional<Manifest>> fetch_offer(std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.url = m_options.endpoint;
    request.headers.push_back({"Accept", "application/json"});
    request.timeout_ms = timeout;
    request.connect_timeout_ms = std::min(timeout, kConnectTimeout);
    auto response = m_http->send(request);
    if (!response.ok()) return response.error().wrap("Update check failed");
    if (!response->success()) return Error("Update check failed: " + describe_status(response->status));
    auto manifest = read_manifest(response->body, m_options.platform_name);
    if (!manifest.ok()) return manifest.error().wrap("Update manifest is not valid");
    if (context::compare_precedence(manifest->version, m_current) <= 0 || !manifest->build) {
      return std::optional<Manifest>();
    }
    // A manifest that names another key can never install: refuse it now
    // rather than offer it.
    if (manifest->build->signature.key_id != m_key.key_id) {
      return Error("Update manifest is signed with another key (key id " +
                   minisign::key_id_text(manifest->build->signature.key_id) + ", expected " +
                   minisign::key_id_text(m_key.key_id) + ")");
    }
    // Nor can one whose signature is for another version than it offers,
    // such as an older build under a higher number.
    const minisign::Signature& signature = manifest->build->signature;
    QV_TRY(minisign::verify_trusted_comment(m_key, signature));
    QV_ASSIGN(SignedVersion signed_for, signed_version(signature.trusted_comment));
    if (context::compare_precedence(signed_for.version, m_current) <= 0) {
      return Error("Update signature is for version " + signed_for.text + ", not newer than the running " +
                   m_options.current_version);
    }
    if (signed_for.text != manifest->version_text) {
      return Error("Update signature is for version " + signed_for.text + ", but the manifest offers " +
                   manifest->version_text);
    }
    return std::optional<Manifest>(std::move(manifest).value());
  }

  UpdaterOptions m_options;
  minisign::PublicKey m_key;
  context::SemanticVersion m_current;
  std::shared_ptr<Http> m_http;
  std::mutex m_mutex;
  std::optional<Manifest> m_offer;  // guarded by m_mutex
};

}  // namespace

Result<std::shared_ptr<Updater>> make_updater(UpdaterOptions options) {
  if (!is_https(options.endpoint)) return Error("Update endpoint must use HTTPS");
  QV_ASSIGN(minisign::PublicKey key, minisign::parse_public_key(options.public_key));
  auto current = context::parse_semantic_version(options.current_version);
  if (!current.ok()) return current.error().wrap("Invalid running version");
  if (options.executable.empty()) {
    std::error_code ec;
    options.executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("Could not find the running executable: " + ec.message());
  }
  if (options.arguments.empty()) {
    QV_ASSIGN(options.arguments, own_arguments());
  }
  HttpFactory factory = options.make_http ? options.make_http : HttpFactory(make_http);
  HttpOptions http_options;
  http_options.user_agent = user_agent(options.current_version);
  http_options.ca_file = options.ca_file;
  QV_ASSIGN(std::shared_ptr<Http> http, factory(http_options));
  return std::shared_ptr<Updater>(
      std::make_shared<LinuxUpdater>(std::move(options), key, std::move(current).value(), std::move(http)));
}

Status register_updater(Shell& shell, const context::ApplicationContext& app) {
  auto entry = app.plugins.find("updater");
  if (entry == app.plugins.end()) return Error("Updater config missing");
  const json::Value& settings = entry->second;
  const json::Value* endpoints = settings.find("endpoints");
  const json::Value* pubkey = settings.find("pubkey");
  if (endpoints == nullptr || !endpoints->is_array() || endpoints->items().empty() ||
      !endpoints->items().front().is_string()) {
    return Error("Updater config missing: no endpoint");
  }
  if (pubkey == nullptr || !pubkey->is_string()) return Error("Updater config missing: no public key");
  UpdaterOptions options;
  options.endpoint = endpoints->items().front().as_string();
  options.public_key = pubkey->as_string();
  options.current_version = app.version;
  QV_ASSIGN(std::shared_ptr<Updater> updater, make_updater(std::move(options)));
  register_updater_operations(shell, std::move(updater));
  return {};
}

}  // namespace platform::linux_impl
