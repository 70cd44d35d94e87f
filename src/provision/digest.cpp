#include "provision/digest.hpp"

#include "common/text.hpp"
#include "platform/sha256.hpp"
#include "runstate/log.hpp"

namespace quovina::provision {

Result<void> checkDownloadDigest(const std::string& file, std::string_view expectedHex, std::string_view artifactName,
                                 const std::string& logPath) {
    const std::string name(artifactName);
    if (expectedHex.empty()) {
        logInstall(logPath, "Empreinte SHA-256 non fournie pour " + name + " : contrôle omis.");
        return {};
    }
    const auto digest = platform::sha256File(file);
    if (!digest) return std::unexpected(digest.error());
    const std::string actual = platform::toHex(*digest);
    const std::string expected = text::asciiLower(expectedHex);
    if (actual != expected)
        return fail("empreinte SHA-256 inattendue pour " + name + " : " + actual + " au lieu de " + expected);
    logInstall(logPath, "Empreinte SHA-256 vérifiée : " + name);
    return {};
}

}  // namespace quovina::provision
