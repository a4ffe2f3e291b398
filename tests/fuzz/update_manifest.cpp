// The self-updater's manifest, as the update check reads it through the fake
// HTTP client. An offer is a newer version for this platform with a download
// signed by our key, whose signed trusted comment names the offered version;
// a made-up signature is refused at the check, so nothing is ever offered;
// a manifest that offers nothing leaves nothing to install.

#include "context/context.h"
#include "fakes/fake_http.h"
#include "fuzz/support.h"
#include "platform/linux/updater_linux.h"

namespace {

// A made-up key: "Ed", the key id 11 12 ... 18, and 32 bytes of key. The
// seed manifests carry signatures that name this id.
constexpr const char* kKeyLine = "RWQREhMUFRYXGEBBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f";
constexpr const char* kRunning = "0.1.1";

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(fuzz::as_text(data, size));
  auto http = std::make_shared<fakes::FakeHttp>();
  fakes::FakeHttpReply manifest;
  manifest.body = body;
  http->push(manifest);

  platform::linux_impl::UpdaterOptions options;
  options.endpoint = "https://downloads.quindaveral.test/latest.json";
  options.public_key = kKeyLine;
  options.current_version = kRunning;
  options.platform_name = "linux-x86_64";
  // A folder that does not exist: nothing can ever be written, and an
  // install fails before it would download anything.
  options.executable = "/nonexistent-quindaveral-fuzz/quindaveral";
  options.arguments = {"quindaveral"};
  options.make_http = fakes::FakeHttp::factory(http);
  auto updater = platform::linux_impl::make_updater(options);
  if (!updater.ok()) fuzz::fail("the updater was not made", updater.error().message());

  auto offer = (*updater)->check(std::chrono::seconds(1));
  if (!offer.ok()) {
    const std::string& message = offer.error().message();
    fuzz::check(starts_with(message, "Update manifest is not valid") ||
                    starts_with(message, "Update manifest is signed with another key") ||
                    starts_with(message, "Update signature"),
                "a manifest was refused in other words", message);
  } else if (offer->has_value()) {
    const platform::UpdateOffer& o = **offer;
    fuzz::check_whole_text_read(body);
    fuzz::check(o.current_version == kRunning, "the offer names another running version", o.current_version);
    auto offered = context::parse_semantic_version(o.version);
    fuzz::check(offered.ok(), "the offered version does not parse", o.version);
    fuzz::check(context::compare_precedence(*offered, *context::parse_semantic_version(kRunning)) > 0,
                "an offer of a version that is not newer", o.version);
  }

  auto installed = (*updater)->download_and_install(std::chrono::seconds(1));
  fuzz::check(!installed.ok(), "an install verified a signature that nobody made");
  if (!offer.ok() || !offer->has_value())
    fuzz::check(starts_with(installed.error().message(), "No update to install"),
                "an install without an offer went ahead", installed.error().message());
  return 0;
}
