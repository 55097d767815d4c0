// Output of the engine's message and error lines (one place, so it can move
// onto the runtime's printer).  Formats may use "%I64d"-style widths.
#pragma once

#include <cstdarg>
#include <string>

enum class dbe_stream { out, err };

// printf formatting with "%I64" read as "%ll".
std::string dbe_vformat(const char *fmt, va_list ap);
std::string dbe_format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void dbe_write_text(dbe_stream s, const std::string &text);
