#include "platform/dll.hpp"

namespace quovina::platform {

// Only the Windows window code loads system libraries by name.
void restrictLibrarySearch() {}
intptr_t loadSystemLibrary(const std::string&) { return 0; }
void* libraryFunction(intptr_t, const char*) { return nullptr; }

}  // namespace quovina::platform
