# cmake -DIN=<SHA256SUMS-windows> -DOUT=<file> -P embed_digests.cmake: the digest file as one C++
# string literal, for the walks' build of the installer (tests/gui/mirror_digests.cpp).
file(READ "${IN}" content)
if(NOT content MATCHES "^[0-9a-fA-F *._a-zA-Z0-9\r\n-]*$")
  message(FATAL_ERROR "${IN}: not a digest file")
endif()
file(WRITE "${OUT}" "R\"digests(${content})digests\"\n")
