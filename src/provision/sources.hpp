#pragma once
// Where the runtime and the tools come from, and the SHA-256 digest each fixed-version download
// must have before it is extracted or run. One place for every address so that a release build
// sets them together and a test run can point all of them at a local mirror.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::provision {

struct DownloadSource {
    std::string url;
    // Lower-case hexadecimal SHA-256 of the expected file; empty when the build fixes none (the
    // check is then skipped and the install log says so).
    std::string sha256;
};

struct ProvisionSources {
    DownloadSource pythonPackage;  // embeddable Python 3.11.9, 64-bit
    // The get-pip bootstrap server; "/get-pip.py" or "/pip/<version>/get-pip.py" is appended.
    std::string getPipBase;
    // get-pip.py follows a moving address, so no digest is fixed for it by default; a build or a
    // test may still set one (it then applies to whichever script is fetched).
    std::string getPipSha256;
    DownloadSource ffmpegArchive;  // ffmpeg-8.1.2-essentials_build.zip
    DownloadSource ytDlp;          // yt-dlp.exe itself
    DownloadSource denoArchive;    // deno-x86_64-pc-windows-msvc.zip
};

// The addresses and digests of the build (the published ones by default).
ProvisionSources defaultProvisionSources();
// The sources used by the stages: the defaults unless a driver changed them.
ProvisionSources& activeProvisionSources();

// Every address keeps its path and takes `base` (scheme, host, optional port and path prefix) in
// place of its own scheme and host. Digests stay as they are.
void useProvisionMirror(std::string_view base);
// Reads digests in the shape of sha256sum's output ("<64 hex>  <file name>", one per line) and
// gives each to the source whose address ends with that file name. Unknown names are refused so
// that a typing mistake cannot leave an artifact unchecked.
Result<void> loadProvisionDigests(const std::string& digestFile);
// The same for lines already in memory; `digestFile` names their origin in the error messages.
Result<void> applyProvisionDigests(std::string_view lines, const std::string& digestFile);

// The get-pip address for a runtime's "major.minor" version text.
std::string getPipUrl(std::string_view base, std::string_view pythonMajorMinor);

}  // namespace quovina::provision
