// POSIX-style calls of the platform layer.
//
// Paths are native paths.  Every call returns what its POSIX namesake does;
// a failure leaves the host's errno (convert with ks_errno_from_host where a
// status is made) and the Win32 code it stands for in the DOS error cell
// (nt_get_doserrno).  Calls whose POSIX names the C library already has carry
// the unix_nt_ prefix here.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

int unix_nt_open(const char *path, int flags, int mode);
FILE *unix_nt_fopen(const char *path, const char *mode);
int unix_nt_fclose(FILE *stream);
int unix_nt_close(int fd);
int unix_nt_ftruncate(int fd, int64_t length);
int unix_nt_empty_file(const char *path);
int unix_nt_access(const char *path, int mode);
int unix_nt_chmod(const char *path, int mode);
int unix_nt_mkdir(const char *path, int mode);
int unix_nt_rmdir(const char *path);
int unix_nt_unlink(const char *path);
int unix_nt_rename(const char *from, const char *to);
int unix_nt_stati64(const char *path, struct stat *st);
int unix_nt_fstati64(int fd, struct stat *st);

// {access, modification} in seconds since 1970 (64-bit), or NULL for now.
struct unix_nt_utimbuf {
    int64_t actime;
    int64_t modtime;
};
int unix_nt_utime(const char *path, const unix_nt_utimbuf *times);
int unix_nt_utimes(const char *path, const struct timeval tv[2]);

// Directory entry: record length (name length + 5), name length, name.
struct unix_nt_dirent {
    uint16_t d_reclen;
    uint16_t d_namlen;
    char d_name[260];
};
struct unix_nt_dir;
unix_nt_dir *unix_nt_opendir(const char *path);
// "." and ".." are not returned.
unix_nt_dirent *unix_nt_readdir(unix_nt_dir *dir);
int unix_nt_readdir_r(unix_nt_dir *dir, unix_nt_dirent *entry, unix_nt_dirent **result);
int unix_nt_closedir(unix_nt_dir *dir);

int64_t unix_nt_time(int64_t *out);
// Strictly increasing within the process.  Returns 0.
int unix_nt_gettimeofday(struct timeval *tv, struct timezone *tz);
// Times in milliseconds; returns the milliseconds since boot.
int64_t unix_nt_times(struct tms *t);
long unix_nt_sysconf(int name);
long unix_nt_pathconf(const char *path, int name);
void *unix_nt_sbrk(intptr_t n);
unsigned unix_nt_sleep(unsigned seconds);

struct unix_nt_utsname {
    char sysname[15];
    char nodename[65];
    char release[15];
    char version[15];
    char machine[15];
};
int unix_nt_uname(unix_nt_utsname *u);

// Reads a password from the terminal without echo; the whole text typed is
// returned, in a buffer that the next call overwrites.
char *unix_nt_getpass(const char *prompt);

int unix_nt_fgetpos64(FILE *stream, int64_t *pos);
int unix_nt_fsetpos64(FILE *stream, const int64_t *pos);
int64_t unix_nt_ftell64(FILE *stream);
int unix_nt_fseek64(FILE *stream, int64_t offset, int whence);
int64_t unix_nt_mktime(struct tm *tm);

// File-system kind of path: 0 FAT, 1 NTFS, 2 HPFS, 3 other, 4 CDFS.  0, or -1
// with kind 3.
int nt_get_fs_type(const char *path, int *kind);
