// The one unit that the walks' build of the installer adds to the shipped program (tests/gui/run
// builds it as build/windows/gui-setup/Quovina_Setup_V2_13_4.exe; never shipped). Before the
// program starts, it replaces the published digests of the downloads with those of the local
// mirror's Windows artifacts, which tests/e2e/provision/artifacts.py --windows wrote beside them
// and the build embedded here: the stand-ins could never match the published files' digests.
// Everything else, the check itself included, is the shipped program's.

#include <cstdlib>
#include <string_view>

#include "provision/sources.hpp"

namespace {

constexpr std::string_view kMirrorDigests =
#include "mirror_digests.inc"
    ;

[[maybe_unused]] const bool kMirrorDigestsApplied = [] {
    // A digest file this build cannot read would leave the published digests in force and fail
    // every walk at its first download for a reason far from here: stop at once instead.
    if (!quovina::provision::applyProvisionDigests(kMirrorDigests, "SHA256SUMS-windows")) std::abort();
    return true;
}();

}  // namespace
