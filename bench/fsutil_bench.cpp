// Timing driver for the file primitives, used by bench/run-fsutil: one operation per process so
// that the whole process can be timed against the usual command-line tool.
//
//   quovina-bench-fsutil download URL DEST | unzip ARCHIVE DEST | sha256 FILE
//
// Prints the operation's own wall time and, for the download, the peak resident memory above
// what the process held before it started.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "fsutil/download.hpp"
#include "fsutil/unzip.hpp"
#include "platform/sha256.hpp"

using namespace quovina;

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage : quovina-bench-fsutil download URL DEST | unzip ARCHIVE DEST | sha256 FILE\n");
        return 2;
    }
    const std::string what = argv[1];
    const long startKib = statusKib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    Result<void> result;
    if (what == "download" && argc == 4) {
        result = fsutil::downloadRepairFile(argv[2], argv[3], 0, 100, "Téléchargement");
    } else if (what == "unzip" && argc == 4) {
        result = fsutil::unzipArchive(argv[2], argv[3]);
    } else if (what == "sha256" && argc == 3) {
        auto digest = platform::sha256File(argv[2]);
        if (digest)
            std::printf("%s  %s\n", platform::toHex(*digest).c_str(), argv[2]);
        else
            result = std::unexpected(digest.error());
    } else {
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "erreur : %s\n", result.error().message().c_str());
        return 1;
    }
    std::fprintf(stderr, "durée %.3f s ; mémoire de pointe %+.1f Mio au-dessus du départ\n", seconds,
                 (statusKib("VmHWM") - startKib) / 1024.0);
    return 0;
}
