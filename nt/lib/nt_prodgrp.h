// The product group's name in plain or scrambled stored form.
#pragma once

#include <stddef.h>

#define NT_INSTALL_SCRAMBLED_GROUP 0x800u
#define NT_SCRAMBLE_MAX_PLAIN 240

// Size of the scrambled form of n plain bytes, terminator included.
size_t nt_scrambled_size(size_t n);
void nt_scramble_text(const char *text, char *buf);
// Scrambles with a given time (seconds) instead of the clock.
void nt_scramble_text_at(const char *text, char *buf, long long now);
int nt_unscramble_text(const char *scrambled, char *buf);
int nt_korvel_group_name_scramble(int to_scrambled);
