// What the basic-types library still needs of the base runtime and has not
// got from it yet: the log file (imsg_start_log / imsg_end_log) and the
// product and host data roots (ks_product_dir / ks_hostdata_dir).  Private
// versions until those land; messages go through imsg otherwise.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "lib/ks/imsg.h"

// Prints a table message through imsg, or into the open log while one is.
void tbs_rt_vprint(int type, const char *subsys, imsg_src table, int index, va_list ap);
void tbs_rt_print(int type, const char *subsys, imsg_src table, int index, ...);

// Opens the log file for appending; while open, prints go to it.  Returns
// the stream (null when it cannot be opened: prints then go to imsg).
FILE *tbs_rt_start_log(const char *path);
void tbs_rt_end_log();
// The log's category (the application's name unless set).
void tbs_rt_set_category(const char *name);

// The product home: ProductHome, else the directory above the running
// program's bin/.  The host data directory: HostData/var, else
// <product home>/var; the process ends with status 2 when it is missing.
// Both write into a buffer of at least 1024 bytes and return it.
char *tbs_rt_product_dir(char *buf);
char *tbs_rt_hostdata_dir(char *buf);
