// Server lock files: a file in the storage directory (".pid", ".pid_admin")
// held with an open-file-description write lock over its whole length and
// holding the holder's process id as text.  The lock goes with the
// descriptor: released by server_lock_clear or when the process ends, never
// inherited by a child (the descriptor is close-on-exec).
#pragma once

#include <sys/types.h>

// Takes the lock on name (created with mode 0644 when missing): the
// descriptor (>= 0) as the handle; -2 with *holder set to the process id
// written in the file when another process holds it (0 when the file has
// no id yet); -1 on any other failure.
int server_lock_set(const char *name, pid_t *holder);
// Releases the lock taken by server_lock_set on name; the file stays.  A
// negative handle does nothing.
void server_lock_clear(const char *name, int handle);
