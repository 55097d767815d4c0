// What the basic-types library takes from the base runtime's message layer:
// the message-table shape, buffer formatting, error-number texts and the log.
// Minimal private versions until the runtime's own message layer is in.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Same shape as the runtime's message table.
struct tbs_msg_table_t {
    const char *library;
    const char *subsystem;
    int16_t set;
    int16_t count;
    const char *const *formats;
    const int16_t *ids;
};

// Formats message `index` of `table` (or `table` null and index -1 with a
// plain format in `fmt`) into buf; always terminates.
int tbs_rt_vsnprintf(char *buf, size_t size, const tbs_msg_table_t *table,
                     int index, va_list ap);
int tbs_rt_snprintf(char *buf, size_t size, const tbs_msg_table_t *table,
                    int index, ...);

// Text of an error number in the C-runtime / Winsock numbering, in a
// per-thread buffer.
const char *tbs_rt_strerror(int err);

// Message types of the printer.
inline constexpr int TBS_RT_OUTPUT = 0, TBS_RT_ERROR = 6;

// Prints a table message to stderr/stdout, or into the open log.
void tbs_rt_vprint(int type, const char *subsys, const tbs_msg_table_t *table,
                   int index, va_list ap);
void tbs_rt_print(int type, const char *subsys, const tbs_msg_table_t *table,
                  int index, ...);

// Opens the log file for appending; while open, prints go to it.  Returns
// the stream (null when it cannot be opened: prints then go to stderr).
FILE *tbs_rt_start_log(const char *path);
void tbs_rt_end_log();

// Application name used in prefixes and as the log category.
const char *tbs_rt_get_app_name();
void tbs_rt_set_app_name(const char *name);
void tbs_rt_set_category(const char *name);

// Product registry parameters (ProductHome 8, HostData 16, ViewInterop 26,
// InstallConfiguration 38).  0 with the value, 2 when it is missing.
int tbs_rt_get_param(int param, char *buf, size_t size);
int tbs_rt_get_param_u32(int param, uint32_t *value);
int tbs_rt_set_param_u32(int param, uint32_t value);

// The product home: ProductHome, else the directory above the running
// program's bin/.  The host data directory: HostData/var, else
// <product home>/var; the process ends with status 2 when it is missing.
// Both write into a buffer of at least 1024 bytes and return it.
char *tbs_rt_product_dir(char *buf);
char *tbs_rt_hostdata_dir(char *buf);
