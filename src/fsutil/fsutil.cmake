# The ZIP reader inflates with zlib: every program that links the primitives needs it.
target_link_libraries(quovina_fsutil PUBLIC ZLIB::ZLIB)
