#pragma once
// Reads the lines appended to a text file since the last call: complete lines only, the
// unfinished last one kept for later. A file that shrinks was started anew and is read again
// from its beginning.

#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace quovina::app {

class LogTail {
public:
    explicit LogTail(std::string path) : path_(std::move(path)) {}

    // New complete lines (without their line ends).
    std::vector<std::string> poll();
    // poll() plus the unfinished last line: for when the writer has ended.
    std::vector<std::string> finish();

private:
    std::string path_;
    platform::File file_;
    uint64_t offset_ = 0;
    std::string partial_;
};

}  // namespace quovina::app
