// Command-line helpers of the stand-in programs.
#pragma once

// A whole decimal number from lo to hi; false for anything else.
bool host_number_arg(const char *text, long lo, long hi, long *out);
