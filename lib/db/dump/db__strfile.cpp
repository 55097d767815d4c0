// The string dump file.
#include "lib/db/dump/db__strfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The zeroed memory matters: a null window with win_cap and win_len 0 makes the first load read go
// to refill, and lets close free the window unconditionally. On failure f stays open, and the
// caller closes it.
strfile_t *new_handle(FILE *f, int32_t writing) {
    strfile_t *s = static_cast<strfile_t *>(std::calloc(1, sizeof(strfile_t)));
    if (!s) return nullptr;
    s->stream = f;
    s->writing = writing;
    return s;
}

// A load handle's reads go straight to the file at their offset: no
// stream buffer to refill for each string.
bool read_at(int fd, char *buf, size_t want, uint64_t offset) {
    size_t got = 0;
    // pread may return less than asked, so the loop goes on behind what it has: with 300 bytes
    // wanted and 200 read, the next call asks for 100 at offset + 200.
    while (got < want) {
        ssize_t n = ::pread(fd, buf + got, want - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EINVAL;  // the file shrank under us
            return false;
        }
        got += size_t(n);
    }
    return true;
}

// The least a refill reads, unless the file ends sooner; a longer request widens the window.
constexpr uint32_t kWindow = 64 * 1024;

// Moves the window to offset, holding at least want bytes (which the file
// holds from there).  Its start, or null after a failed read or
// allocation (errno set).
const char *refill(strfile_t *h, uint64_t offset, size_t want) {
    // The caller must have checked that offset is below size, or the subtraction would wrap. With
    // size 100000, offset 90000 and want 256, n is 10000, the rest of the file.
    const size_t n = size_t(std::min<uint64_t>(std::max<uint64_t>(kWindow, want), h->size - offset));
    if (n > h->win_cap) {
        // When realloc fails, the old window still belongs to the handle and its offset and length
        // still describe it.
        char *w = static_cast<char *>(std::realloc(h->window, n));
        if (!w) {
            errno = ENOMEM;
            return nullptr;
        }
        h->window = w;
        h->win_cap = uint32_t(n);
    }
    // Emptied before the read, since a failed read may have overwritten part of the buffer; the
    // old range must not be served from it afterwards.
    h->win_len = 0;
    if (!read_at(::fileno(h->stream), h->window, n, offset)) return nullptr;
    h->win_off = offset;
    h->win_len = uint32_t(n);
    return h->window;
}

}  // namespace

int32_t strfile_start_dump(const char *path, strfile_t **handle) {
    *handle = nullptr;
    // Opened for reading too, as strfile_read also works on a handle that is being written.
    // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link.
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    FILE *f = ::fdopen(fd, "w+b");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
        return 0;
    }
    // One NUL byte takes up offset 0, so the first string starts at 1 and a 0 from strfile_write
    // can only mean failure.
    if (std::fputc(0, f) == EOF) {
        int e = errno;
        std::fclose(f);
        errno = e;
        return 0;
    }
    strfile_t *s = new_handle(f, 1);
    if (!s) {
        std::fclose(f);
        errno = ENOMEM;
        return 0;
    }
    s->next_offset = 1;
    s->at_end = 1;
    *handle = s;
    return 1;
}

// Returns the offset to pass to strfile_read later, or 0 with a failure. Writing "abc" first
// returns 1 and moves next_offset to 5, as the NUL is stored too.
uint64_t strfile_write(strfile_t *handle, const char *text) {
    if (!handle || !handle->stream || !handle->writing) {
        errno = EBADF;
        return 0;
    }
    // strfile_read clears at_end when it moves the stream. The seek brings appends back to the
    // end, and C requires one between reading and writing the same stream.
    if (!handle->at_end) {
        if (::fseeko(handle->stream, 0, SEEK_END) != 0) return 0;
        handle->at_end = 1;
    }
    size_t n = std::strlen(text) + 1;
    uint64_t at = handle->next_offset;
    if (std::fwrite(text, 1, n, handle->stream) != n) {
        if (errno == 0) errno = EIO;
        return 0;
    }
    handle->next_offset += n;
    return at;
}

int32_t strfile_start_load(const char *path, strfile_t **handle) {
    *handle = nullptr;
    FILE *f = std::fopen(path, "rbe");
    if (!f) return 0;
    struct stat st;
    if (::fstat(::fileno(f), &st) != 0) {
        int e = errno;
        std::fclose(f);
        errno = e;
        return 0;
    }
    strfile_t *s = new_handle(f, 0);
    if (!s) {
        std::fclose(f);
        errno = ENOMEM;
        return 0;
    }
    // Taken once for a load handle; only a writing handle refreshes its size on each read.
    s->size = uint64_t(st.st_size);
    *handle = s;
    return 1;
}

// Returns 1 when the whole string and its NUL are in buf, 0 when buf holds only its first length -
// 1 characters and a NUL, and -1 on an error.
int32_t strfile_read(strfile_t *handle, uint64_t offset, int32_t length, char *buf) {
    if (!handle || !handle->stream || length < 1) {
        errno = EINVAL;
        return -1;
    }
    if (handle->writing) {
        // Strings still in the stream buffer must reach the file, or fstat would report a size
        // without them.
        std::fflush(handle->stream);
        struct stat st;
        if (::fstat(::fileno(handle->stream), &st) != 0) return -1;
        handle->size = uint64_t(st.st_size);
    }
    handle->at_end = 0;
    // The first test keeps the subtraction below from wrapping, the second keeps the offset from
    // turning negative as an off_t.
    if (offset >= handle->size || offset > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    // Never more than the file holds from offset on.
    const size_t want = size_t(std::min<uint64_t>(uint64_t(length), handle->size - offset));
    if (handle->writing) {
        if (::fseeko(handle->stream, off_t(offset), SEEK_SET) != 0) return -1;
        if (std::fread(buf, 1, want, handle->stream) != want) {
            if (!std::ferror(handle->stream)) errno = EINVAL;
            return -1;
        }
    } else {
        // The string out of the window when it ends there, else a window
        // read at its offset.
        const char *at = nullptr;
        size_t have = 0;
        if (handle->window && offset >= handle->win_off && offset - handle->win_off < handle->win_len) {
            at = handle->window + (offset - handle->win_off);
            have = size_t(handle->win_off + handle->win_len - offset);
        }
        const void *nul = at ? std::memchr(at, 0, std::min(have, want)) : nullptr;
        // If the window already holds want bytes without a NUL, the string is too long for buf and
        // no read would help. Otherwise it may only run past the window's end, so the window is
        // moved to start at the string.
        if (!nul && have < want) {
            if (!(at = refill(handle, offset, want))) return -1;
            nul = std::memchr(at, 0, want);
        }
        if (nul) {
            std::memcpy(buf, at, size_t(static_cast<const char *>(nul) - at) + 1);
            return 1;
        }
        std::memcpy(buf, at, want);
    }
    if (std::memchr(buf, 0, want)) return 1;
    // A want below length was cut by the end of the file, so there is no more string to come; a
    // full want means that buf was too small.
    if (want < size_t(length)) {
        errno = EINVAL;  // the file ends before the string's NUL
        return -1;
    }
    buf[length - 1] = 0;
    return 0;
}

int32_t strfile_close_and_free(strfile_t **handle) {
    if (!handle || !*handle) return 0;
    int32_t r = 0;
    // Buffered writes may reach the file only here, so for a dump handle a -1 can be the first
    // sign that strings were not stored. The handle is freed either way.
    if ((*handle)->stream && std::fclose((*handle)->stream) != 0) r = -1;
    int e = errno;
    std::free((*handle)->window);
    std::free(*handle);
    *handle = nullptr;
    errno = e;
    return r;
}

// Each try starts again at offset with twice the buffer: a string of 300 characters fails to fit
// 256 bytes and fits 512. On failure text is left as it was.
int32_t strfile_read_all(strfile_t *handle, uint64_t offset, std::string *text) {
    std::string buf(256, '\0');
    for (;;) {
        int32_t r = strfile_read(handle, offset, int32_t(buf.size()), buf.data());
        if (r == 1) {
            text->assign(buf.c_str());
            return 1;
        }
        if (r < 0) return -1;
        // Keeps the size within the int32_t that strfile_read takes: the buffer can grow to 2^30
        // bytes, and a string that does not fit there gives EFBIG.
        if (buf.size() >= size_t(INT32_MAX) / 2) {
            errno = EFBIG;
            return -1;
        }
        buf.resize(buf.size() * 2);
    }
}
