#pragma once
// Path and copy helpers used by every stage: existence tests, the file system's notion of the
// same path, the user's folders, a plain copy and the reparse-point test.

#include <string>

#include "common/error.hpp"

namespace quovina::fsutil {

// Following links; any failure reads as false.
bool dirExists(const std::string& path);
bool fileExists(const std::string& path);

// Absolute, cleaned, then compared with Unicode simple case folding. No link is resolved and
// nothing needs to exist.
bool samePath(const std::string& a, const std::string& b);
// The same comparison on Windows-style paths given as text (both must already be absolute to be
// meaningful); used by tests and by code that compares recorded Windows paths.
bool sameWindowsPath(const std::string& a, const std::string& b);

// The shell's Desktop folder where the system has one (Windows: followed where it was
// redirected, even to a folder that does not exist), else USERPROFILE joined with "Desktop", or
// "" when USERPROFILE is empty or unset.
std::string desktopDir();
// LOCALAPPDATA joined with "Quovina" (the relative "Quovina" when it is unset).
std::string defaultInstallDir();

// Copies the content only; creates the destination's folders; the OS error comes back unchanged.
Result<void> copyFile(const std::string& source, const std::string& destination);

// The object's own attributes (not following it) carry FILE_ATTRIBUTE_REPARSE_POINT.
bool isReparsePoint(const std::string& path);

}  // namespace quovina::fsutil
