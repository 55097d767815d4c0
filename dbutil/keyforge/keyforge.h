// keyforge dbname: every key file of a 64-bit engine database rebuilt from
// its data files.  The new key files are built under temporary names beside
// the old ones ("<name>.keyforge") and renamed over them only when every
// data file was scanned to its end, so a failed or killed run leaves the old
// key files in place.  The database is held exclusively (the dictionary's
// open-lock byte) for the whole run.
//
// Exit status: 0; 1 for usage, open, a record of an invalid type, a slot that
// cannot be read (the old key files are kept) or a failed replacement; 2 when
// a key cannot be inserted (the old key files are kept).
#pragma once

// The whole program (one run at a time per process: the engine build has
// one static state, released before it returns).
int keyforge_main(int argc, char **argv);
