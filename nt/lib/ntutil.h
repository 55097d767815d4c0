// Error numbers, long-path forms, platform codes, per-thread state and the
// debugger trace of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Error numbers --------------------------------------------------------

// Win32 code -> host errno, through the C-runtime DOS-error mapping
// (ks_errno_from_win32).  0 gives 0.  errno and the DOS error cell of the
// calling thread are unchanged.
int nt_win32error2errno(unsigned code);

// The calling thread's DOS error cell (Win32 code of the last failure) and its
// Win32 last error.
unsigned nt_get_doserrno();
void nt_set_doserrno(unsigned code);
unsigned nt_get_last_error();
void nt_set_last_error(unsigned code);

// Records a failed host call: the DOS error cell gets the Win32 code that the
// host errno stands for; errno is left as it is.
void nt_note_host_failure(int host_errno);

// ---- Windows file times -----------------------------------------------------

// 100-ns intervals between 1601-01-01 and 1970-01-01 UTC.
inline constexpr uint64_t NT_EPOCH_DIFF = 116444736000000000ULL;

constexpr uint64_t nt_unix_to_filetime(int64_t sec, int64_t usec) {
    return static_cast<uint64_t>((sec * 1000000 + usec) * 10) + NT_EPOCH_DIFF;
}
constexpr uint64_t nt_timespec_to_filetime(int64_t sec, int64_t nsec) {
    return static_cast<uint64_t>(sec * 10000000 + nsec / 100) + NT_EPOCH_DIFF;
}
// Seconds since 1970, truncated.
constexpr int64_t nt_filetime_to_unix(uint64_t ft) {
    return static_cast<int64_t>(ft - NT_EPOCH_DIFF) / 10000000;
}

// ---- Platform codes ---------------------------------------------------------

typedef int nt_platform_t;
enum : int {
    NT_PLATFORM_WIN32S = 1, NT_PLATFORM_WIN95 = 2, NT_PLATFORM_WIN98 = 4,
    NT_PLATFORM_NT3 = 256, NT_PLATFORM_NT4 = 512, NT_PLATFORM_NT5 = 1024,
    NT_PLATFORM_NT60 = 2048, NT_PLATFORM_NT61 = 4096,
    NT_PLATFORM_NT_FAMILY = 0x1F00, NT_PLATFORM_9X_FAMILY = 6,
};

// The version this host reports for itself: platform id 2 (NT), 6.1.
inline constexpr unsigned NT_HOST_PLATFORM_ID = 2, NT_HOST_MAJOR = 6,
                          NT_HOST_MINOR = 1;

nt_platform_t nt_get_platform();
nt_platform_t nt_get_forced_platform();
int nt_platform_family();
// Platform code of a version answer (ok false: the query failed).
nt_platform_t nt_platform_from_version(bool ok, unsigned platform_id,
                                       unsigned major, unsigned minor);
// Platform code of an ORVO_FORCE_PLATFORM value, or 0.
nt_platform_t nt_platform_from_name(const char *name);

// ---- Long paths -------------------------------------------------------------

inline constexpr size_t NT_WIDE_PATH_CHARS = 1024;
inline constexpr size_t NT_WIDE_PATH_BYTES = 2048;
inline constexpr size_t NT_SHORT_PATH_LIMIT = 260;

int nt_long_paths_enabled();
void nt_disable_long_path();

// Each returns 0, or -1 with errno set (ENAMETOOLONG with last error 111 for a
// result that does not fit).  Paths are native paths: "full" means absolute
// and normalised ("." and ".." folded, repeated '/' merged).  The wide forms
// are UTF-16.  The long-path prefix forms are kept as string transforms; the
// platform calls do not use them.
int nt_get_full_wide_path(const char *path, char16_t *buf, size_t size);
int nt_get_wide_path(const char *path, char16_t *buf, size_t size);
int nt_get_thin_path(const char16_t *path, char *buf, size_t size);
int nt_get_full_path(const char *path, char *buf, size_t size);

// The long-path prefix on a full wide path, and its removal.  Device paths
// ("\\.\") stay as they are; "\\server\share" becomes "\\?\UNC\server\share";
// anything else gets "\\?\" in front.  Sizes in bytes.
int nt_add_long_path_prefix(const char16_t *full, char16_t *buf, size_t size);
int nt_strip_long_path_prefix(const char16_t *path, char16_t *buf, size_t size);

// ---- Per-thread state -------------------------------------------------------

struct nt_thread_heap;

struct nt_user_record_ptrs {
    char *qualified_name;       // 322 bytes
    unsigned char *sid;         // 68 bytes
    unsigned char *primary_group_sid;
    char *full_name;            // 257 bytes
    char *home_dir;             // 261 bytes
};
struct nt_group_record_ptrs {
    char *qualified_name;
    unsigned char *sid;
};

struct nt_thread_state_t {
    nt_thread_heap *heap;
    void *domain_offset;                // 72 bytes, thread heap
    void *offset_to_sid;                // 136 bytes, thread heap
    unsigned char primary_group_override[68];
    nt_user_record_ptrs user_by_name;
    nt_user_record_ptrs user_by_sid;
    nt_group_record_ptrs group_by_name;
    nt_group_record_ptrs group_by_sid;
    unsigned char mapped_sid[68];
    unsigned char *user_sid;            // thread heap
    void *token_groups;                 // C heap
    unsigned char *primary_group_sid;   // thread heap
    void *token_primary_group;          // C heap
    int group_count;                    // -1 = not built
    unsigned char **group_sids;         // thread heap
    char domain_controller[65];
};

void nt_thread_slot_alloc();
void nt_thread_slot_free();
// The calling thread's block, made on first use; NULL with errno ENOMEM when
// it cannot be made.
nt_thread_state_t *nt_get_thread_state();
// The calling thread's block if it has one, without making it.
nt_thread_state_t *nt_get_thread_state_if_any();
void nt_free_thread_state(nt_thread_state_t *block);
void *nt_thread_alloc(nt_thread_state_t *block, size_t size);
void nt_thread_free(nt_thread_state_t *block, void *mem);
// Number of thread heaps alive in the process.
int nt_thread_heaps_live();

// ---- Debugger trace ---------------------------------------------------------

#define NT_TRACE_FMT "NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n"
#define NTX_TRACE_FMT "NTX_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n"
#define NTX_TRACE_ARG_FMT \
    "NTX_TRACE: Call to %s(%s) at %s\\%d failed with status=0x%x\n"

// One line to the debugger output, after "NtUtilX(pid: %u, tid: %u) ".
void nt_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The debugger output.  There is no debugger channel on this host: lines go to
// the sink, which drops them unless one is set.
void nt_set_debug_output(void (*sink)(const char *line));
