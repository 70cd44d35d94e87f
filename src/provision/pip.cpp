#include "provision/pip.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "fsutil/childrun.hpp"
#include "fsutil/download.hpp"
#include "fsutil/path.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "provision/digest.hpp"
#include "provision/pinned.hpp"
#include "provision/sources.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::provision {

PipBands pipBandsFor(int64_t t) {
    const int64_t downloadTo = std::min<int64_t>(t + 3, 90);
    return {t, downloadTo, downloadTo, std::min<int64_t>(t + 7, 92)};
}

std::vector<std::string> pinnedInstallArguments(const std::string& targetFolder) {
    std::vector<std::string> args = {
        "-m",        "pip",      "install",   "--disable-pip-version-check", "--no-input", "--prefer-binary",
        "--upgrade", "--target", targetFolder};
    for (const auto pin : kPinnedPythonPackages) args.emplace_back(pin);
    return args;
}

Result<void> ensurePip(const std::string& installRoot, const std::string& pythonExe, const std::string& logPath) {
    if (platform::runQuiet(pythonExe, {"-m", "pip", "--version"})) return {};
    return bootstrapPip(installRoot, pythonExe, logPath);
}

Result<std::string> pythonVersion(const std::string& pythonExe) {
    const auto run = platform::runCaptured(
        pythonExe, {"-c", "import sys; print(str(sys.version_info[0])+'.'+str(sys.version_info[1]))"}, {},
        fsutil::pythonUtf8Environment());
    const std::string output(text::trim(run.output));
    if (!run.status) return fail(run.status.error().message() + " : " + output);
    return output;
}

Result<void> bootstrapPip(const std::string& installRoot, const std::string& pythonExe, const std::string& logPath) {
    std::string version;
    if (auto probed = pythonVersion(pythonExe))
        version = *probed;
    else
        appendDependencyLog(logPath, "Version Python indéterminée : " + probed.error().message());
    const auto& sources = activeProvisionSources();
    const std::string url = getPipUrl(sources.getPipBase, version);

    auto made = platform::makeTempDirectory(platform::tempDirectory(), "Quovina-pip-");
    if (!made) return std::unexpected(made.error());
    // Removed with everything in it on every way out.
    const platform::RemovedFolder temp(*made);

    int64_t target;
    {
        std::lock_guard guard(installState.lock);
        target = installState.targetPercent;
    }
    const auto bands = pipBandsFor(target);

    const std::string script = path::join(temp.get(), "get-pip.py");
    if (auto got = fsutil::downloadRepairFile(url, script, static_cast<int>(bands.downloadFrom),
                                              static_cast<int>(bands.downloadTo), "Téléchargement de get-pip.py");
        !got)
        return got;
    // get-pip.py lives at a moving address, so a build normally fixes no digest for it; it comes
    // over HTTPS from the same packaging authority whose index pip then uses.
    if (auto checked = checkDownloadDigest(script, sources.getPipSha256, "get-pip.py", logPath); !checked)
        return checked;

    setState(bands.installFrom, "Installation de pip dans le moteur Python...");
    return fsutil::runLoggedProgress(installRoot, logPath, static_cast<int>(bands.installFrom),
                                     static_cast<int>(bands.installTo), pythonExe,
                                     {script, "--disable-pip-version-check", "--no-warn-script-location"});
}

Result<void> installPinnedPythonPackages(const std::string& installRoot, const std::string& logPath,
                                         const std::string& pythonExe, const std::string& runtimeDir,
                                         milestone::Span span) {
    if (auto pip = ensurePip(installRoot, pythonExe, logPath); !pip)
        return std::unexpected(wrap("pip indisponible", pip.error()));
    const std::string target = path::join(runtimeDir, "Lib", "site-packages");
    if (auto made = platform::createDirectories(target); !made) return made;
    setState(span.begin, "Installation des bibliothèques Python validées...");
    if (auto ran = fsutil::runLoggedProgress(installRoot, logPath, span.begin, span.end, pythonExe,
                                             pinnedInstallArguments(target));
        !ran)
        return std::unexpected(wrap("installation des bibliothèques Python", ran.error()));
    return {};
}

}  // namespace quovina::provision
