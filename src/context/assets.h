#pragma once
// The table of a front end's files as embedded into the executable at build
// time. The build's asset generator (embed/embed_assets.cpp) writes one such
// table; the bytes live in read-only data for the whole process.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace context {

struct Asset {
  std::string path;        // "/index.html", "/assets/index-1a2b3c4d.js"
  std::string mime_type;   // "text/html", "text/javascript", ...
  std::string_view bytes;  // static storage
};

struct AssetTable {
  std::vector<Asset> files;  // in path order
  // "'sha256-<base64>'" of every script file, computed from the embedded bytes.
  std::vector<std::string> script_digests;
  // Page path -> digests of that page's inline scripts.
  std::map<std::string, std::vector<std::string>> page_script_digests;

  // The file at `path` (absolute, no query), or null.
  const Asset* find(std::string_view path) const {
    for (const Asset& asset : files)
      if (asset.path == path) return &asset;
    return nullptr;
  }
};

// The front end of this build (the built front end, or the placeholder page
// when the build had none).
const AssetTable& embedded_assets();

// The minisign public-key file of the update signature, in Base64.
std::string_view embedded_update_pubkey();

}  // namespace context
