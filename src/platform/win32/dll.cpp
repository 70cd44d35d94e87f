#include "platform/dll.hpp"

#include <windows.h>

#include "common/text.hpp"

namespace quovina::platform {

void restrictLibrarySearch() {
    // Takes the current folder and the executable's folder out of the search order for good.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

intptr_t loadSystemLibrary(const std::string& fileName) {
    const std::u16string wide = text::toUtf16(fileName);
    const HMODULE module =
        LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return reinterpret_cast<intptr_t>(module);
}

void* libraryFunction(intptr_t library, const char* name) {
    if (library == 0) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace quovina::platform
