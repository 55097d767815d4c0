// The file rule of recordd's opens: a database is served to a caller only
// when the caller could read its files itself (and, for an update, write
// them), judged through the descriptor that recordd reads them through.
//
// A caller's ids (dbrpc_peer.h) may use the file open as fd when fd is a
// regular file (or, for the log directory, a directory), its owner is the
// uid or its mode grants the uid, its group or others read (and write for
// an update; search too for a directory), and the place the file really
// lies (the descriptor's path in /proc/self/fd, so a link in the database
// directory counts where it leads) passes the directory rule of
// dbrpc_peer.h: every directory above it searchable and the file the uid's
// own or granting what is asked.  Both must hold, so a name changed between
// the open and the judgement refuses.  Root passes; no ids (uid -1) never.
#pragma once

#include "lib/recordd/dbrpc_peer.h"

bool dbrpc_ids_may_use_fd(const dbrpc_peer_ids_t &ids, int fd, bool update);
