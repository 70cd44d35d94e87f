#pragma once
// Environment, own executable, system folder and time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quovina::platform {

// nullopt when unset; an empty value is returned as "".
std::optional<std::string> getEnv(const std::string& name);
// For tests and child environments; nullopt unsets.
void setEnv(const std::string& name, const std::optional<std::string>& value);

std::string executablePath();
// Windows: the system folder (GetSystemDirectoryW). POSIX: empty.
std::string systemDirectory();
// Full path of a Windows program that is started by name (taskkill.exe, reg.exe, cmd.exe,
// powershell.exe): always taken from the system folder, never from the current folder or PATH,
// so a planted copy beside the installer is never run. Natively (tests) it is looked up on PATH.
std::string systemProgram(const std::string& fileName);

// Windows: the shell's known Desktop folder (FOLDERID_Desktop), followed wherever the user or a
// policy moved it (a synced or managed Desktop), also when that folder does not exist; "" when the
// shell cannot tell. POSIX: always "" (the caller's own rule applies).
std::string knownDesktopFolder();

void sleepFor(std::chrono::milliseconds duration);

// Writes the bytes to the standard error stream when the process has one: a windowed program
// started by a script or a package manager has it only when the caller redirected it.
void writeStandardError(std::string_view text);

}  // namespace quovina::platform
