# The six files the installer carries, placed whole into its image: the four engine scripts and
# the application's two Windows executables. They are pulled in with the assembler's .incbin, so
# the bytes are the files' own (no compression, no resource, no change of line ends) and the
# object is rebuilt whenever one of the files changes.
#
# quovina_embed_payload(<target>) adds the generated source to <target>. The Windows build
# carries the executables of its own QuovinaApp and QuovinaLauncher targets. The native build
# cannot compile them: it carries those of a Windows build folder (QUOVINA_WINDOWS_PAYLOAD_DIR),
# so that a native run installs the same bytes as the shipped installer.
#
# When an executable is not available, the build carries a short placeholder instead and says
# so in the configure output. The placeholder begins with "MZ" but is far below the size an
# install accepts, so an install carrying it stops at the check of the executables instead of
# installing it; only tests that bring their own executables can run with it. A build that must
# carry the real executables sets QUOVINA_PAYLOAD_PLACEHOLDERS=OFF and fails to configure instead.

set(QUOVINA_WINDOWS_PAYLOAD_DIR "${CMAKE_SOURCE_DIR}/build/windows"
    CACHE PATH "Windows build folder whose QuovinaApp.exe and QuovinaLauncher.exe the native build carries")
option(QUOVINA_PAYLOAD_PLACEHOLDERS
       "Carry marked placeholders when the executables are missing (unit tests only); OFF makes it an error" ON)

# A C symbol name for a carried file: "worker_bootstrap.py" -> quovina_payload_worker_bootstrap_py.
function(_quovina_payload_symbol name out)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(${out} "quovina_payload_${id}" PARENT_SCOPE)
endfunction()

# Lines of assembler for one block: aligned start symbol, the file's bytes, end symbol.
function(_quovina_payload_block name file out)
  _quovina_payload_symbol("${name}" sym)
  string(REPLACE "\\" "\\\\\\\\" quoted "${file}")
  string(REPLACE "\"" "\\\\\\\"" quoted "${quoted}")
  set(${out}
      "    \".balign 16\\n\"\n    \".globl ${sym}_start\\n\"\n    \"${sym}_start:\\n\"\n    \".incbin \\\"${quoted}\\\"\\n\"\n    \".globl ${sym}_end\\n\"\n    \"${sym}_end:\\n\"\n"
      PARENT_SCOPE)
endfunction()

function(_quovina_payload_placeholder name out)
  set(file "${CMAKE_BINARY_DIR}/payload-placeholders/${name}")
  file(WRITE "${file}"
       "MZ\nQUOVINA PAYLOAD PLACEHOLDER: ${name} was not available when this build was configured.\n"
       "This is not a program. An install carrying it stops at the executable check.\n")
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(quovina_embed_payload target)
  set_property(GLOBAL PROPERTY QUOVINA_PAYLOAD_TARGET ${target})
  # The executables' targets are defined by folders added after this one: decide at the end of
  # the top-level folder, when every target is known.
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quovina_payload_finish)
endfunction()

function(_quovina_payload_finish)
  get_property(target GLOBAL PROPERTY QUOVINA_PAYLOAD_TARGET)
  # In the order the installer lists them; the scripts come from the source tree.
  set(QUOVINA_PAYLOAD_SCRIPTS worker.py worker_bootstrap.py model_installer.py server.py)
  set(QUOVINA_PAYLOAD_EXECUTABLES QuovinaApp.exe QuovinaLauncher.exe)
  set(blocks "")
  set(depends "")
  foreach(name ${QUOVINA_PAYLOAD_SCRIPTS})
    set(file "${CMAKE_SOURCE_DIR}/payload/engine/${name}")
    _quovina_payload_block("${name}" "${file}" block)
    string(APPEND blocks "${block}")
    list(APPEND depends "${file}")
  endforeach()

  set(placeholders "")
  foreach(name ${QUOVINA_PAYLOAD_EXECUTABLES})
    string(REPLACE ".exe" "" exe_target "${name}")
    if(WIN32 AND TARGET ${exe_target})
      # The output path spelled out: OBJECT_DEPENDS takes no generator expression here.
      get_target_property(dir ${exe_target} RUNTIME_OUTPUT_DIRECTORY)
      get_target_property(output_name ${exe_target} OUTPUT_NAME)
      if(NOT dir)
        get_target_property(dir ${exe_target} BINARY_DIR)
      endif()
      if(NOT output_name)
        set(output_name ${exe_target})
      endif()
      set(file "${dir}/${output_name}${CMAKE_EXECUTABLE_SUFFIX}")
      add_dependencies(${target} ${exe_target})
      list(APPEND depends "${file}")
    elseif(NOT WIN32 AND EXISTS "${QUOVINA_WINDOWS_PAYLOAD_DIR}/${name}")
      set(file "${QUOVINA_WINDOWS_PAYLOAD_DIR}/${name}")
      list(APPEND depends "${file}")
    else()
      _quovina_payload_placeholder("${name}" file)
      list(APPEND placeholders "${name}")
    endif()
    _quovina_payload_block("${name}" "${file}" block)
    string(APPEND blocks "${block}")
  endforeach()

  if(placeholders AND NOT QUOVINA_PAYLOAD_PLACEHOLDERS)
    message(FATAL_ERROR "payload: ${placeholders} not found and QUOVINA_PAYLOAD_PLACEHOLDERS is OFF")
  endif()
  if(placeholders)
    if(WIN32)
      set(where "the targets QuovinaApp/QuovinaLauncher of this build")
    else()
      set(where "QUOVINA_WINDOWS_PAYLOAD_DIR=${QUOVINA_WINDOWS_PAYLOAD_DIR} (build the windows preset first)")
    endif()
    message(WARNING "payload: PLACEHOLDER bytes carried for ${placeholders}: not found in ${where}. "
                    "An install run with this build fails at the executable check.")
    set(placeholder_flag true)
  elseif(WIN32)
    message(STATUS "payload: the six files are carried (executables of this build's own targets)")
    set(placeholder_flag false)
  else()
    message(STATUS "payload: the six files are carried (executables from ${QUOVINA_WINDOWS_PAYLOAD_DIR})")
    set(placeholder_flag false)
  endif()

  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"")
  else()
    set(section ".section .rodata")
  endif()
  set(declarations "")
  foreach(name ${QUOVINA_PAYLOAD_SCRIPTS} ${QUOVINA_PAYLOAD_EXECUTABLES})
    _quovina_payload_symbol("${name}" sym)
    string(APPEND declarations "extern \"C\" const char ${sym}_start[];\nextern \"C\" const char ${sym}_end[];\n")
  endforeach()
  set(table "")
  foreach(name ${QUOVINA_PAYLOAD_SCRIPTS} ${QUOVINA_PAYLOAD_EXECUTABLES})
    _quovina_payload_symbol("${name}" sym)
    string(APPEND table "    {\"${name}\", ${sym}_start, ${sym}_end},\n")
  endforeach()

  set(out "${CMAKE_BINARY_DIR}/generated/payload_data.cpp")
  file(GENERATE OUTPUT "${out}" CONTENT
"// Generated by cmake/payload.cmake. The carried files, byte for byte, as read-only blocks.
#include \"deploy/payload_data.hpp\"

__asm__(
    \"${section}\\n\"
${blocks}    \".text\\n\");

${declarations}
namespace quovina::deploy::detail {

const PayloadBlock payloadBlocks[] = {
${table}};
const int payloadBlockCount = sizeof payloadBlocks / sizeof payloadBlocks[0];
const bool payloadHasPlaceholderBlocks = ${placeholder_flag};

}  // namespace quovina::deploy::detail
")
  target_sources(${target} PRIVATE "${out}")
  # Source properties belong to a folder: set them where the target lives.
  set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${depends}")
endfunction()
