#pragma once
// System libraries loaded by name at run time, from the system folder only: a DLL of the same
// name dropped beside the installer (a downloads folder) or in the current folder is never
// loaded.

#include <cstdint>
#include <string>

namespace quovina::platform {

// Makes the system folder the only search place of every later load by name in this process
// (also for the libraries that system libraries load themselves). Call first thing at start.
// Does nothing natively.
void restrictLibrarySearch();

// 0 when the library is not in the system folder (always 0 natively).
intptr_t loadSystemLibrary(const std::string& fileName);

// nullptr when the library does not export the name.
void* libraryFunction(intptr_t library, const char* name);

}  // namespace quovina::platform
