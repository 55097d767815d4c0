// Basic types carried by every protocol of the system, in their memory form.
#pragma once

#include "include/credutl_sid.h"

#include <cstdint>

typedef uint32_t xid_t;
typedef uint32_t tbs_notify_delivery_mask_t;
typedef uint8_t tbs_byte_t;
typedef int32_t tbs_boolean_t;  // 0 false, anything else true
typedef uint32_t tbs_dbid_t;    // database record id
typedef uint32_t tbs_ftype_t;
typedef uint32_t tbs_fmode_t;

// Inline strings: the array lives in the enclosing record.
inline constexpr int TBS_HOSTNAME_SIZE = 64;  // 63 characters
inline constexpr int TBS_NAME_SIZE = 256;     // 255 characters
inline constexpr int TBS_PNAME_SIZE = 1024;   // 1023 characters
typedef char tbs_hostname_t[TBS_HOSTNAME_SIZE];
typedef char tbs_name_t[TBS_NAME_SIZE];
typedef char tbs_pname_t[TBS_PNAME_SIZE];
typedef char *tbs_string_p_t;

// Seconds and microseconds, 32 bits each as they travel.
struct tbs_timeval_t {
    int32_t tv_sec;
    int32_t tv_usec;
};

// File attributes reported by the file servers: eleven words, three times.
struct tbs_fstat_t {
    uint32_t words[11];
    tbs_timeval_t times[3];
};

// One directory entry; `name` designates a buffer of at least 256 bytes.
struct tbs_dirent_t {
    uint32_t ino;
    uint32_t next_off;
    char *name;
};

typedef int32_t tbs_text_mode_t;  // 0 none; line-end conversions otherwise
typedef int32_t vob_mtype_t;      // object kind

// File attributes as the database stores them.
struct tbs_fstat_db_t {
    uint32_t words[4];
    credutl_sid_t owner;
    credutl_sid_t group;
    uint64_t size;
    uint32_t word;
    tbs_timeval_t times[4];
};
