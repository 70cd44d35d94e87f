#include "provision/tools.hpp"

#include "fsutil/childrun.hpp"
#include "fsutil/download.hpp"
#include "fsutil/files.hpp"
#include "fsutil/path.hpp"
#include "fsutil/replace.hpp"
#include "fsutil/unzip.hpp"
#include "platform/fs.hpp"
#include "provision/digest.hpp"
#include "provision/runnable.hpp"
#include "provision/sources.hpp"
#include "runstate/milestones.hpp"
#include "runstate/log.hpp"
#include "runstate/state.hpp"

namespace quovina::provision {
namespace {

bool works(const std::string& program, const char* probeArgument) {
    return fsutil::commandWorks(program, {probeArgument});
}

// Download, digest check and extraction of one archive into <staging>/extract.
Result<std::string> fetchArchive(const std::string& staging, const DownloadSource& source, const std::string& zipName,
                                 const std::string& artifactName, milestone::Span span, const std::string& label,
                                 const std::string& what, const std::string& logPath) {
    (void)platform::removeAll(staging);
    const std::string archive = path::join(staging, zipName);
    if (auto got = fsutil::downloadRepairFile(source.url, archive, span.begin, span.end, label); !got)
        return std::unexpected(wrap("téléchargement de " + what, got.error()));
    if (auto checked = checkDownloadDigest(archive, source.sha256, artifactName, logPath); !checked)
        return std::unexpected(wrap("téléchargement de " + what, checked.error()));
    const std::string extract = path::join(staging, "extract");
    if (auto unzipped = fsutil::unzipArchive(archive, extract); !unzipped)
        return std::unexpected(wrap("extraction de " + what, unzipped.error()));
    return extract;
}

// downloadAtomic with the digest check between the download and the swap, so that a file with
// the wrong content never takes the tool's name: "<dest>.download" is checked, the old file kept as
// "<dest>.previous" until the new one is in place.
Result<void> downloadVerifiedAtomic(const DownloadSource& source, const std::string& destination, milestone::Span span,
                                    const std::string& label, const std::string& artifactName,
                                    const std::string& logPath) {
    const std::string temporary = destination + ".download";
    const std::string backup = destination + ".previous";
    (void)platform::removeOne(temporary);
    if (auto got = fsutil::downloadRepairFile(source.url, temporary, span.begin, span.end, label); !got) return got;
    if (auto checked = checkDownloadDigest(temporary, source.sha256, artifactName, logPath); !checked) {
        (void)platform::removeOne(temporary);
        return checked;
    }
    if (auto runnable = makeRunnable(temporary); !runnable) return runnable;
    // On the disk before it takes the tool's name, so that a power cut cannot leave an empty one.
    if (auto flushed = platform::flushFile(temporary); !flushed) {
        (void)platform::removeOne(temporary);
        return flushed;
    }
    if (auto made = platform::createDirectories(path::dirName(destination)); !made) return made;
    if (fsutil::fileExists(destination)) {
        (void)platform::removeOne(backup);
        if (auto aside = fsutil::renameWithRetry(destination, backup); !aside) return aside;
    }
    if (auto moved = fsutil::renameWithRetry(temporary, destination); !moved) {
        if (fsutil::fileExists(backup)) (void)fsutil::renameWithRetry(backup, destination);
        return moved;
    }
    (void)platform::removeOne(backup);
    return {};
}

}  // namespace

Result<void> ensureUniversalTools(StageContext& context) {
    setState(milestone::kTools, "Vérification ou installation des outils multimédias...");
    const std::string& installRoot = context.installRoot;
    const std::string& logPath = context.installLog;
    const std::string toolsDir = path::join(installRoot, "program", "tools");
    if (auto made = platform::createDirectories(toolsDir); !made) return made;
    const auto& sources = activeProvisionSources();

    const std::string ffmpeg = path::join(toolsDir, "ffmpeg.exe");
    const std::string ffprobe = path::join(toolsDir, "ffprobe.exe");
    if (!(works(ffmpeg, "-version") && works(ffprobe, "-version"))) {
        setState(milestone::kFfmpegDownload.begin, "Téléchargement de FFmpeg 8.1.2...");
        const std::string staging = path::join(installRoot, ".installation-v2.13.4-ffmpeg");
        const auto extract =
            fetchArchive(staging, sources.ffmpegArchive, "ffmpeg.zip", "ffmpeg-8.1.2-essentials_build.zip",
                         milestone::kFfmpegDownload, "Téléchargement de FFmpeg", "FFmpeg", logPath);
        if (!extract) return std::unexpected(extract.error());
        for (const std::string name : {"ffmpeg.exe", "ffprobe.exe"}) {
            const std::string found = fsutil::findNamedFile(*extract, name);
            if (found.empty()) return fail(name + " absent de l'archive FFmpeg");
            const std::string tool = path::join(toolsDir, name);
            if (auto copied = fsutil::copyFileAtomic(found, tool); !copied) return copied;
            if (auto runnable = makeRunnable(tool); !runnable) return runnable;
        }
        (void)platform::removeAll(staging);
    }
    if (!(works(ffmpeg, "-version") && works(ffprobe, "-version"))) return fail("FFmpeg ou FFprobe reste inutilisable");
    fsutil::logCommandVersion(logPath, ffmpeg, {"-version"});
    fsutil::logCommandVersion(logPath, ffprobe, {"-version"});

    const std::string ytDlp = path::join(toolsDir, "yt-dlp.exe");
    if (!works(ytDlp, "--version")) {
        setState(milestone::kYtDlpDownload.begin, "Téléchargement de yt-dlp...");
        if (auto got = downloadVerifiedAtomic(sources.ytDlp, ytDlp, milestone::kYtDlpDownload,
                                              "Téléchargement de yt-dlp", "yt-dlp.exe", logPath);
            !got)
            return got;
    }
    if (!works(ytDlp, "--version")) return fail("yt-dlp reste inutilisable");
    fsutil::logCommandVersion(logPath, ytDlp, {"--version"});

    const std::string deno = path::join(toolsDir, "deno.exe");
    if (!works(deno, "--version")) {
        setState(milestone::kDenoDownload.begin, "Téléchargement de Deno...");
        const std::string staging = path::join(installRoot, ".installation-v2.13.4-deno");
        const auto extract = fetchArchive(staging, sources.denoArchive, "deno.zip", "deno-x86_64-pc-windows-msvc.zip",
                                          milestone::kDenoDownload, "Téléchargement de Deno", "Deno", logPath);
        if (!extract) return std::unexpected(extract.error());
        const std::string found = fsutil::findNamedFile(*extract, "deno.exe");
        if (found.empty()) return fail("deno.exe absent de l'archive");
        if (auto copied = fsutil::copyFileAtomic(found, deno); !copied) return copied;
        if (auto runnable = makeRunnable(deno); !runnable) return runnable;
        (void)platform::removeAll(staging);
    }
    if (!works(deno, "--version")) return fail("Deno reste inutilisable");
    fsutil::logCommandVersion(logPath, deno, {"--version"});

    setState(milestone::kToolsReady, "Outils multimédias complets et validés.");
    return {};
}

}  // namespace quovina::provision
