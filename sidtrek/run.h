// sidtrek's command line and run.
//
//   sidtrek [-v[erbose]] [-raw[_sid]]
//           { -p[rofile] profile-path
//           | [-s[idhistory]] [-u[nknown]] [-m[ap] mapfile-path] [-l[og] logfile-path]
//             [-e[xecute]] [-delete[_groups]]
//           | -recover[_filesystem] } vob-tag dumpfile-path
//   (and -D[ebug], -t[ype] mtype[:mtype], -nobody, -max_objs n)
//
// Exit 2 for the usage, 0 on success, 1 after any other failure (the
// clean-up has run: environment restored, effective-ACL cache dropped,
// replica information freed, administrative lock released, VOBs closed).
// A raise inside the object library reaches the same clean-up and is
// raised again after it.
//
// Files: the dump is written to a temporary file (mode 0600) in its own
// directory and linked to its name at the end, refused when that name
// appeared meanwhile; the profile and the log are created with mode 0600
// and never through a symbolic link.
#pragma once

#include "sidtrek/sidtrek.h"

// Parses the command line (after the program name): 0 with *opt, or the
// exit status 2 after the messages and the usage.
int sidtrek_parse_options(int argc, char **argv, const char *prog, sidtrek_options_t *opt);

// The whole run; the exit status.
int sidtrek_main(int argc, char **argv);
