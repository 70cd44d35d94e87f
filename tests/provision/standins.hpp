#pragma once
// Stand-ins for the runtime's python.exe and for the tools, as small shell scripts (native build
// only): each answers the probes the stages make and leaves a trace of its calls beside itself.

#include <string>

#include "testutil/tempdir.hpp"

namespace quovina::provisiontest {

// A python.exe in `folder` (relative to dir) that reports `version` (file "version"), fails the
// imports listed in the file "broken", has no pip while the file "nopip" exists, records
// "-m pip install" arguments one per line in "pip-args" (which repairs everything unless
// "keepbroken" exists, and fails while "pipfails" exists). Returns its full path.
std::string writeFakePython(const testutil::TempDir& dir, const std::string& folder, const std::string& version);

// A tool that prints "<name> version <version>" for any argument and appends its name to
// <dir>/calls; with exitCode != 0 it fails instead.
std::string writeFakeTool(const testutil::TempDir& dir, const std::string& relative, const std::string& name,
                          int exitCode = 0);

void makeExecutable(const std::string& path);

}  // namespace quovina::provisiontest
