// Wildcards: patterns compiled to a compact byte form, matched against names
// and pathnames, and expanded over the directory tree.
//
// Pattern language: '*' any sequence, '?' one character, "[a-c]" a class
// (no negation), "..." as a whole component any number of directory levels,
// '^' makes the next character ordinary.  A compiled class ends at the next
// 0x01 byte, so a 0x01 byte inside a class is a malformed pattern.
// Matching takes at most (pattern length x name length) steps.
//
// Wildcards match in at most (pattern length x name length) steps: the
// compiled pattern runs as a set of states over the name, never by
// backtracking. A compiled class ends at the next 0x01 byte.
#pragma once

#include <cstddef>

// Token bytes of the compiled form (each after a 0x01 byte).
enum : unsigned char {
    WILD_TOK = 0x01, WILD_TOK_LITERAL = 0x01, WILD_TOK_STAR = 0x02, WILD_TOK_QUESTION = 0x03,
    WILD_TOK_CLASS = 0x04, WILD_TOK_ELLIPSIS = 0x05,
};

// Compiled length including the terminator; -1 malformed; -3 out too small.
int wild_compile_pattern(const char *pattern, size_t size, char *out, int *has_wild);
int wild_match(const char *compiled, const char *name, int pathname);
int wild_is_any_pat(const char *compiled);
int wild_contains_wildcard_symbols(const char *text);

// Glob results: 0 with *result a heap text (free with free), else:
enum : int {
    WILD_ERR_PATTERN = -1, WILD_ERR_TOOLONG = -3, WILD_ERR_NOHOME = -4, WILD_ERR_OPENDIR = -5,
    WILD_ERR_NOMATCH = -6,
};
int wild_glob(const char *text, const char *dir, char **result);
int wild_glob_single(const char *text, const char *dir, char **result);
int wild_glob_ext(const char *text, const char *dir, const char *root, int split, char **result);
