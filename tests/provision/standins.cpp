#include "standins.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fsutil/path.hpp"

namespace quovina::provisiontest {

void makeExecutable(const std::string& path) {
#ifndef _WIN32
    ::chmod(path.c_str(), 0755);
#else
    (void)path;
#endif
}

std::string writeFakePython(const testutil::TempDir& dir, const std::string& folder, const std::string& version) {
    static const char* const kScript = R"(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = "-c" ]; then
  case "$2" in
    "import platform;"*) cat "$here/version"; exit 0 ;;
    "import sys;"*) cut -d. -f1,2 "$here/version"; exit 0 ;;
    "import "*)
      mod=${2#import }; mod=${mod%%;*}
      echo "$mod" >> "$here/imports"
      if [ -f "$here/broken" ] && grep -qx "$mod" "$here/broken"; then
        echo "Traceback (most recent call last):"
        echo "ModuleNotFoundError: No module named '$mod'" >&2
        exit 1
      fi
      echo OK; exit 0 ;;
  esac
fi
if [ "$1" = "-m" ] && [ "$2" = "pip" ]; then
  if [ -f "$here/nopip" ]; then echo "No module named pip" >&2; exit 1; fi
  if [ "$3" = "install" ]; then
    printf '%s\n' "$@" > "$here/pip-args"
    if [ -f "$here/pipfails" ]; then echo "ERROR: No matching distribution" >&2; exit 1; fi
    [ -f "$here/keepbroken" ] || rm -f "$here/broken"
  fi
  exit 0
fi
echo "$@" >> "$here/other"
exit 0
)";
    dir.write(path::join(folder, "version"), version + "\n");
    const auto python = dir.write(path::join(folder, "python.exe"), kScript);
    makeExecutable(python);
    return python;
}

std::string writeFakeTool(const testutil::TempDir& dir, const std::string& relative, const std::string& name,
                          int exitCode) {
    const std::string script = "#!/bin/sh\necho " + name + " >> '" + dir.join("calls") + "'\necho '" + name +
                               " version 1.0'\nexit " + std::to_string(exitCode) + "\n";
    const auto tool = dir.write(relative, script);
    makeExecutable(tool);
    return tool;
}

}  // namespace quovina::provisiontest
