# Extra system libraries of the platform areas: WinHTTP and BCrypt on Windows, libcurl and
# OpenSSL's libcrypto natively. The portable parts of those areas are compiled here as well.
target_sources(quovina_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sha256.cpp)
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/delayload.cmake)
  quovina_delay_import_library(winhttp)
  quovina_delay_import_library(bcrypt)
  add_dependencies(quovina_platform quovina_winhttp_delay quovina_bcrypt_delay)
  target_link_libraries(quovina_platform PUBLIC quovina::winhttp_delay quovina::bcrypt_delay)
else()
  target_link_libraries(quovina_platform PUBLIC CURL::libcurl OpenSSL::Crypto)
endif()
# Shell shortcuts through the shell-link COM object.
if(WIN32 AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shelllink.hpp)
  target_link_libraries(quovina_platform PUBLIC ole32 uuid)
endif()
