// Pool maps: the name=path pairs of a VOB tag's "-mount_options" that put
// some of a VOB's pools elsewhere ("s/sdft=/net/pools/sdft,ro").  Options
// without "=" and pairs with an empty side are not maps.  A VOB-relative
// pool name or pathname is translated through the longest map name that
// is it or one of its parents ('/' or '\' separate components).
#pragma once

#include <cstddef>

// The maps of the options in one malloc block (poolmap_free): *names and
// *pnames arrays of *count texts.  0; 1072 for a null text or an option
// over 1023 bytes; 1062 without memory.  No maps: 0 with *count 0 and null
// arrays.
int poolmap_crack_mntopts(const char *options, int *count, char ***names, char ***pnames);
void poolmap_free(char **names);
// The mapped pathname of a pool name that equals a map name: 0, 1002 not
// mapped, 1084 when it does not fit.
int poolmap_translate_poolname(int count, char *const *names, char *const *pnames,
                               const char *pool, size_t size, char *buf);
// A VOB-relative pathname below a map name with the name replaced by its
// pathname: 0, 1002 not mapped, 1084 when it does not fit.
int poolmap_translate_pathname(int count, char *const *names, char *const *pnames,
                               const char *vrel, size_t size, char *buf);
// The map a VOB-relative pathname is translated through: its index (the
// first of the longest names that are the pathname or a parent of it) with
// *name_len the length of the pathname's part it replaces, or -1.
int poolmap_pathname_map(int count, char *const *names, const char *vrel, size_t *name_len);
