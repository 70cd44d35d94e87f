#include "fsutil/timing.hpp"

namespace quovina::fsutil {

Timing& timing() {
    static Timing values;
    return values;
}

}  // namespace quovina::fsutil
