#include "provision/python.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "fsutil/childrun.hpp"
#include "fsutil/download.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "fsutil/unzip.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "provision/digest.hpp"
#include "provision/pinned.hpp"
#include "provision/pip.hpp"
#include "provision/sources.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::provision {
namespace {

constexpr std::string_view kStagingName = ".installation-v2.13.4-python";
constexpr std::string_view kPreviousRuntimeName = "runtime.avant-v2.13.4";

// One "-c" line; on failure the run's error, " : " and Python's own output (the traceback, in
// UTF-8 as it goes into the log and the result page).
Result<std::string> probe(const std::string& pythonExe, const std::string& line) {
    const auto run = platform::runCaptured(pythonExe, {"-c", line}, {}, fsutil::pythonUtf8Environment());
    const std::string output(text::trim(run.output));
    if (!run.status) return fail(run.status.error().message() + " : " + output);
    return output;
}

bool matchesPthPattern(std::string_view name) {
    // "python*._pth" with letter case significant.
    return name.size() >= 11 && name.starts_with("python") && name.ends_with("._pth");
}

// A fresh runtime is built, proved and swapped in; the previous runtime comes back if the swap
// fails half-way.
Result<void> installFreshRuntime(const std::string& installRoot, const std::string& logPath,
                                 const std::string& runtimeDir) {
    setState(milestone::kPythonDownload.begin, "Téléchargement du moteur Python 3.11.9...");
    const std::string staging = path::join(installRoot, kStagingName);
    (void)platform::removeAll(staging);

    const auto& source = activeProvisionSources().pythonPackage;
    const std::string archive = path::join(staging, "python.zip");
    if (auto got = fsutil::downloadRepairFile(source.url, archive, milestone::kPythonDownload.begin,
                                              milestone::kPythonDownload.end, "Téléchargement de Python");
        !got)
        return std::unexpected(wrap("téléchargement de Python", got.error()));
    // Nothing of the package is extracted, let alone run, before its digest matches.
    if (auto checked = checkDownloadDigest(archive, source.sha256, "python-3.11.9-embed-amd64.zip", logPath); !checked)
        return std::unexpected(wrap("téléchargement de Python", checked.error()));

    setState(milestone::kPythonExtract, "Extraction du moteur Python...");
    const std::string stagedRuntime = path::join(staging, "runtime");
    if (auto unzipped = fsutil::unzipArchive(archive, stagedRuntime); !unzipped)
        return std::unexpected(wrap("extraction de Python", unzipped.error()));
    const std::string stagedPython = path::join(stagedRuntime, "python.exe");
    if (!fsutil::fileExists(stagedPython)) return fail("python.exe absent de l'archive officielle");

    if (auto enabled = enableEmbeddedSitePackages(stagedPython, logPath); !enabled)
        return std::unexpected(wrap("activation de site-packages", enabled.error()));
    const auto version = pythonFullVersion(stagedPython);
    if (!version || !version->starts_with("3.11.9")) {
        return fail("version Python téléchargée inattendue : " + (version ? *version : std::string()) + " (" +
                    (version ? std::string("<nil>") : version.error().message()) + ")");
    }

    setState(milestone::kPip, "Installation de pip dans le moteur neuf...");
    if (auto pip = bootstrapPip(installRoot, stagedPython, logPath); !pip)
        return std::unexpected(wrap("installation de pip", pip.error()));
    if (auto pins =
            installPinnedPythonPackages(installRoot, logPath, stagedPython, stagedRuntime, milestone::kPythonPackages);
        !pins)
        return pins;
    for (const auto module : kKeyPythonImports) {
        if (auto imported = verifyPythonAt(stagedPython, std::string(module)); !imported)
            return std::unexpected(
                wrap("moteur Python neuf incomplet (" + std::string(module) + ")", imported.error()));
    }

    const std::string engineDir = path::dirName(runtimeDir);
    const std::string previous = path::join(engineDir, kPreviousRuntimeName);
    (void)platform::removeAll(previous);
    if (platform::fileInfo(runtimeDir)) {
        if (auto aside = fsutil::renameWithRetry(runtimeDir, previous); !aside)
            return std::unexpected(wrap("sauvegarde de l'ancien moteur Python", aside.error()));
    }
    if (auto made = platform::createDirectories(engineDir); !made) return made;
    if (auto moved = fsutil::renameWithRetry(stagedRuntime, runtimeDir); !moved) {
        if (platform::fileInfo(previous)) (void)fsutil::renameWithRetry(previous, runtimeDir);
        return std::unexpected(wrap("mise en place du moteur Python neuf", moved.error()));
    }
    (void)platform::removeAll(previous);
    (void)platform::removeAll(staging);
    logInstall(logPath, "Moteur Python 3.11.9 installé depuis zéro.");
    return {};
}

}  // namespace

std::string rewriteEmbeddedPth(std::string_view content) {
    std::string unified;
    unified.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        unified += content[i];
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const auto end = unified.find('\n', start);
        lines.emplace_back(unified.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    bool sitePackages = false;
    bool importSite = false;
    for (auto& line : lines) {
        const std::string key = text::asciiLower(text::trim(line));
        if (key == "lib\\site-packages" || key == "lib/site-packages") {
            sitePackages = true;
        } else if (key == "import site") {
            importSite = true;
        } else if (key == "#import site" || key == "# import site") {
            line = "import site";
            importSite = true;
        }
    }
    if (!sitePackages) lines.emplace_back("Lib\\site-packages");
    if (!importSite) lines.emplace_back("import site");

    std::string out = text::join(lines, "\r\n");
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    out += "\r\n";
    return out;
}

Result<void> enableEmbeddedSitePackages(const std::string& pythonExe, const std::string& logPath) {
    const std::string runtimeDir = path::dirName(pythonExe);
    const std::string sitePackages = path::join(runtimeDir, "Lib", "site-packages");
    if (auto made = platform::createDirectories(sitePackages); !made) return made;

    std::vector<std::string> names;
    if (auto entries = platform::listDirectory(runtimeDir)) {
        for (const auto& entry : *entries)
            if (matchesPthPattern(entry.name)) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string file = path::join(runtimeDir, name);
        const auto content = platform::readFile(file);
        if (!content) return std::unexpected(content.error());
        if (auto written = fsutil::writeFileReplacing(file, rewriteEmbeddedPth(*content), 0644); !written)
            return written;
    }
    appendDependencyLog(logPath, "Préparation site-packages : " + sitePackages);
    return {};
}

Result<std::string> pythonFullVersion(const std::string& pythonExe) {
    return probe(pythonExe, "import platform; print(platform.python_version())");
}

Result<void> verifyPythonAt(const std::string& pythonExe, const std::string& module) {
    if (auto ran = probe(pythonExe, "import " + module + "; print('OK')"); !ran) return std::unexpected(ran.error());
    return {};
}

std::string findRuntimePython(const std::string& folder) {
    for (const auto& candidate : {path::join(folder, "runtime", "python.exe"), path::join(folder, "python.exe")}) {
        if (fsutil::fileExists(candidate)) return candidate;
    }
    return fsutil::findNamedFile(folder, "python.exe");
}

Result<void> verifyPythonImport(const std::string& folder, const std::string& module) {
    const std::string python = findRuntimePython(folder);
    if (python.empty()) return fail("python.exe introuvable");
    const std::string line =
        "import " + module + "; print(" + module + ".__version__ if hasattr(" + module + ", '__version__') else 'ok')";
    if (auto ran = probe(python, line); !ran) return std::unexpected(ran.error());
    return {};
}

Result<void> ensureUniversalPython(StageContext& context) {
    setState(milestone::kPython, "Vérification ou installation du moteur Python...");
    const std::string& installRoot = context.installRoot;
    const std::string& logPath = context.installLog;
    const std::string runtimeDir = path::join(installRoot, "engine", "runtime");
    const std::string python = path::join(runtimeDir, "python.exe");

    std::optional<std::string> reusable;
    if (fsutil::fileExists(python)) {
        if (auto version = pythonFullVersion(python); version && version->starts_with("3.11.")) reusable = *version;
    }

    if (reusable) {
        logInstall(logPath, "Moteur Python existant réutilisé : " + *reusable);
        if (auto enabled = enableEmbeddedSitePackages(python, logPath); !enabled)
            return std::unexpected(wrap("activation de site-packages", enabled.error()));
        std::vector<std::string> failed;
        for (const auto module : kKeyPythonImports) {
            if (!verifyPythonAt(python, std::string(module))) failed.emplace_back(module);
        }
        if (!failed.empty()) {
            logInstall(logPath, "Réparation Python nécessaire : " + text::join(failed, ", "));
            if (auto pip = ensurePip(installRoot, python, logPath); !pip) return std::unexpected(pip.error());
            if (auto pins = installPinnedPythonPackages(installRoot, logPath, python, runtimeDir,
                                                        milestone::kPythonRepairPackages);
                !pins)
                return std::unexpected(pins.error());
        }
    } else if (auto fresh = installFreshRuntime(installRoot, logPath, runtimeDir); !fresh) {
        return std::unexpected(fresh.error());
    }

    for (const auto module : kKeyPythonImports) {
        if (auto imported = verifyPythonAt(python, std::string(module)); !imported)
            return std::unexpected(wrap("bibliothèque Python " + std::string(module) + " indisponible après réparation",
                                        imported.error()));
        logInstall(logPath, "Import Python validé : " + std::string(module));
    }
    setState(milestone::kPythonReady, "Moteur Python complet et validé.");
    context.pythonExe = python;
    return {};
}

}  // namespace quovina::provision
