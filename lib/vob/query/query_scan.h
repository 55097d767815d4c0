// The scanner of query texts: characters decoded one at a time with
// mbrtowc from the current locale, tokens by longest match (of equal
// lengths the earlier rule).  A NUL ends the text; an invalid sequence
// prints "Decoding Error: Unknown character found." on standard error and
// ends it; a lone "&", "|" or "=" is written to standard output and
// skipped.  Token texts (rules 10 to 20) are the text's own bytes, copied
// into the query's area.  State is per thread and reset by
// query_scan_begin.
#pragma once

#include "lib/vob/query/query_parse.h"

enum {
    QUERY_TOK_END = 0, QUERY_TOK_COMMA = 257, QUERY_TOK_LBRACE, QUERY_TOK_RBRACE,
    QUERY_TOK_LPAREN, QUERY_TOK_RPAREN, QUERY_TOK_OR, QUERY_TOK_AND, QUERY_TOK_EQ, QUERY_TOK_NE,
    QUERY_TOK_LT, QUERY_TOK_LE, QUERY_TOK_GT, QUERY_TOK_GE, QUERY_TOK_NOT, QUERY_TOK_DQSTRING,
    QUERY_TOK_NUMBER, QUERY_TOK_TEXT, QUERY_TOK_ARROW,
};

// Starts the scanner on q's text (nothing read ahead survives).
void query_scan_begin(query_t *q);
// The next token (0 at the end); *value is its text or null.  Throws
// std::bad_alloc when memory runs out.
int query_yylex(const char **value);
// Frees the scanner's buffers.
void query_scan_end();
