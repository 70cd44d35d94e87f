#include "run/options.hpp"

#include <cstdio>

#include "provision/sources.hpp"

namespace quovina {

int applyRunOption(const std::string& option, const char* value) {
    // --mirror <base address>: every runtime and tool download from a local mirror (same paths).
    if (option == "--mirror") {
        if (!value) return -1;
        useProvisionMirror(value);
        return 1;
    }
    // --digests <file>: sha256sum-style lines for the mirror's artifacts.
    if (option == "--digests") {
        if (!value) return -1;
        if (auto loaded = loadProvisionDigests(value); !loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
            return -1;
        }
        return 1;
    }
    return -1;
}

std::string runOptionsUsage() { return " [--mirror <adresse>] [--digests <fichier>]"; }

}  // namespace quovina
