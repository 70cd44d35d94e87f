# Windows DLLs that are not among the system's known DLLs would be looked for in the
# executable's own folder first when imported the usual way: an installer run from a Downloads
# folder would load a planted winhttp.dll or bcrypt.dll. They are delay-loaded instead, on first
# use, after the program has restricted library loading to the system folder.
function(quovina_delay_import_library name)
  set(def ${CMAKE_SOURCE_DIR}/cmake/delayload/${name}.def)
  set(lib ${CMAKE_BINARY_DIR}/delayload/lib${name}_delay.a)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayload
    COMMAND x86_64-w64-mingw32-dlltool --input-def ${def} --output-delaylib ${lib}
    DEPENDS ${def}
    VERBATIM)
  add_custom_target(quovina_${name}_delay DEPENDS ${lib})
  add_library(quovina::${name}_delay STATIC IMPORTED GLOBAL)
  set_target_properties(quovina::${name}_delay PROPERTIES IMPORTED_LOCATION ${lib})
endfunction()
