// "string_dump_file", the binary side file of a dump directory: every
// string a record refers to, NUL-terminated and back to back, addressed by
// byte offset.  Byte 0 is a NUL written at creation, so that no string has
// offset 0 and 0 stands for a null string.  Offsets are 64-bit.
//
// A handle writes (strfile_start_dump) or reads (strfile_start_load); the
// caller owns it and frees it with strfile_close_and_free.  A writing handle
// appends at its end; a read in between only clears the at-end flag, so the
// next write seeks back to the end first.
//
// The writer's first string is "" at offset 1.  strfile_read refuses
// offsets at or past the size it saw.  A loading handle reads through a
// read-ahead window of 64 KiB (pread, moved to a string's offset when the
// string does not end inside it), so strings read in about their written
// order cost no system call each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct strfile_t {
    FILE *stream;
    uint64_t next_offset;  // writing handles: where the next string goes
    int32_t at_end;        // the stream stands at its end
    int32_t writing;
    uint64_t size;         // reading handles: the file's size at open
    // Reading handles: a window of the file read ahead, so that strings
    // read in about the order they were written cost no read each.
    char *window;
    uint64_t win_off;
    uint32_t win_len, win_cap;
};

// Creates or truncates path (mode 0600 when new; a symbolic link is
// refused), writes its NUL and hands out a writing handle whose next
// offset is 1.  1, or 0 with errno set (nothing is left open).
int32_t strfile_start_dump(const char *path, strfile_t **handle);
// Appends text with its NUL; its offset, or 0 when it could not be written
// whole (errno set).
uint64_t strfile_write(strfile_t *handle, const char *text);
// Opens path for reading.  1, or 0 with errno set.
int32_t strfile_start_load(const char *path, strfile_t **handle);
// Copies the string at offset into buf, up to and including its NUL.  1
// when it fit whole; 0 when length bytes held no NUL (the last byte of buf
// becomes a NUL); -1 when the offset lies at or beyond the end of the file,
// the file ends before a NUL, or the read fails.  length is at least 1.
int32_t strfile_read(strfile_t *handle, uint64_t offset, int32_t length, char *buf);
// Closes the stream (when open), frees the handle and nulls *handle; a null
// handle is ignored.  0, or -1 with errno set when the close failed.
int32_t strfile_close_and_free(strfile_t **handle);

// The whole string at offset into text, however long: 1, or -1 as
// strfile_read.
int32_t strfile_read_all(strfile_t *handle, uint64_t offset, std::string *text);
