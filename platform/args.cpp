#include "platform/args.h"

#include <cerrno>
#include <cstdlib>

bool host_number_arg(const char *text, long lo, long hi, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < lo || v > hi) return false;
    *out = v;
    return true;
}
