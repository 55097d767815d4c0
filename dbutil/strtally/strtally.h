// strtally [-free]: the use of a VOB's string file, reported from the VOB
// database (schemas 54 and 80) in the current directory, the VOB's "db"
// directory.  The database is opened in shared mode through the lock
// manager "warden", beside running servers, and read under read locks on
// the object, event, attribute-value and derived-object-link record types,
// taken in chunks of 300 records and freed between chunks.  Nothing is
// written.
//
// Exit status: 0 after the report; 1 for usage, start-up, open and engine
// errors; 255 when the database lock cannot be had in three attempts.
#pragma once

int strtally_main(int argc, char **argv);

// Tests: the pause between lock attempts (seconds; default sleep(3)).
using strtally_pause_fn = void (*)(int seconds);
void strtally_set_pause(strtally_pause_fn fn);
// Tests: called after each chunk's locks are freed, before the next are
// asked for (nullptr: nothing).
using strtally_chunk_fn = void (*)();
void strtally_set_chunk_hook(strtally_chunk_fn fn);
