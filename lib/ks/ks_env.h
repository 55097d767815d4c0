// Environment access under one lock, and the runtime's case-blind compares.
#pragma once

#include <stddef.h>

#include <string>

// Copies the value of `name` into buf (at most size-1 characters, always
// terminated); *length (optional) gets the value's length + 1.  Unset: null
// and *length 0.  A null buf asks only for the length.
char *ks_getenv(const char *name, char *buf, size_t size, size_t *length);
// The whole value of `name`, copied under the lock into *out; false, *out
// untouched, when unset.
bool ks_getenv_string(const char *name, std::string *out);
// Sets "NAME=value"; "NAME=" removes the variable.  0, or -1 with errno.
int ks_putenv(const char *text);
// Windows-style references: each %NAME% whose NAME is set becomes its value;
// any other text, an unset name's reference among it, stays as it is.
// Returns the expanded length + 1; the text goes into buf only when it fits
// in size bytes.
size_t ks_expand_env_strings(const char *text, char *buf, size_t size);
void ks_env_lock();
void ks_env_unlock();

// The first of 7, 17, 31, 61, 127, 257, 509, 1021, 2053 at least n, else 4093.
unsigned ks_next_small_prime(unsigned n);

namespace ks {
// Byte-wise compares folding only A-Z; bytes above 127 compare as they are.
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
}  // namespace ks
