// The version line every program prints for "-Ver", "-Version" and
// "-VerAll": "%-*s %s (%s)\n", the program's name left-aligned in 33
// columns, the product's version text and the date and time of the build.
#pragma once

#include <cstddef>

inline constexpr int DB_VERSION_NAME_WIDTH = 33;

// Prints the line as output.
void print_version_line(const char *name);
// The line into buf (cut to size - 1 characters and terminated); the
// full length of the line.
int print_version_line_buf(char *buf, size_t size, const char *name);
// True for "-Ver", "-Version" and "-VerAll" in any case.
bool is_version_query(const char *arg);
