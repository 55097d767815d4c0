/*
 * Gives fuzz targets a scratch directory, a small made-up host, a choice of case by first byte,
 * and XDR helpers. libFuzzer enters through LLVMFuzzerInitialize, which settles the host root
 * before fuzz_seeds can run, then either writes the seeds and exits or lets fuzzing start. The
 * scratch path is made on first use and shared by the helpers that name files. fuzz_case_seeds
 * puts a case's index in front of its seeds and fuzz_dispatch takes it off again, so both need the
 * same table.
 */
#include "fuzz/support/fuzz_support.h"

#include "platform/accounts.h"
#include "platform/registry.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/xdr_rec.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

std::string scratch;

// Runs as an exit handler, so a normal exit clears the directory, while the abort in fuzz_fault
// skips such handlers and leaves the files on disk. The error_code overload reports a failed
// removal there instead of throwing during exit.
void remove_scratch() {
    if (scratch.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

// Loops because write may take fewer bytes than asked; an error or a zero count ends the loop and
// shows as done < size. Zero bytes still create or truncate the file and succeed.
bool write_all(const std::string &path, const void *data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, p + done, size - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    ::close(fd);
    return done == size;
}

}  // namespace

const std::string &fuzz_dir() {
    if (scratch.empty()) {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/orvo_fuzz_XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
        std::vector<char> b(tmpl.begin(), tmpl.end());
        b.push_back('\0');
        if (!mkdtemp(b.data())) fuzz_fault("no scratch directory");
        scratch = b.data();
        std::atexit(remove_scratch);
    }
    return scratch;
}

std::string fuzz_write_file(const std::string &name, const void *data, size_t size) {
    std::string path = fuzz_dir() + "/" + name;
    if (!write_all(path, data, size)) fuzz_fault("cannot write a scratch file");
    return path;
}

// A file that cannot be opened gives the same empty result as an empty one, and a read error
// returns what came before it.
fuzz_bytes fuzz_read_file(const std::string &path) {
    fuzz_bytes b;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return b;
    uint8_t buf[65536];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + r);
    ::close(fd);
    return b;
}

// Names are collected first and removed after closedir, since POSIX leaves open whether readdir
// still returns entries removed during the scan. Directories match too: the prefix "ho" would take
// the host tree made by LLVMFuzzerInitialize.
void fuzz_clear_files(const std::string &prefix) {
    DIR *d = opendir(fuzz_dir().c_str());
    if (!d) return;
    std::vector<std::string> gone;
    while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            gone.push_back(fuzz_dir() + "/" + e->d_name);
    closedir(d);
    for (const std::string &g : gone) {
        std::error_code ec;
        std::filesystem::remove_all(g, ec);
    }
}

void fuzz_product_host() {
    static bool once = [] {
        std::string root = host_root();
        // Parents come before children because mkdir makes one level at a time; a directory that
        // already exists just makes the call fail, which is ignored.
        for (const char *d : {"/product", "/product/config", "/product/config/services", "/product/bin", "/var",
                              "/var/config", "/var/log", "/var/cache"})
            mkdir((root + d).c_str(), 0700);
        ntregy_set_param(NTREGY_PRODUCT_HOME, (root + "/product").c_str(), nullptr);
        ntregy_set_param(NTREGY_HOST_DATA, root.c_str(), nullptr);
        static const char accounts[] =
            "account-domain|HOST|S-1-5-21-1-2-3\n"
            "account|user|HOST|alice|S-1-5-21-1-2-3-1001|513|Alice||\n"
            "account|group|HOST|None|S-1-5-21-1-2-3-513|\n"
            "account|group|HOST|Staff|S-1-5-21-1-2-3-1100|\n"
            "account|group|HOST|korvel|S-1-5-21-1-2-3-2000|\n"
            "member|HOST\\Staff|HOST\\alice\n"
            "token|HOST\\alice\n";
        std::string file = root + "/accounts";
        if (!write_all(file, accounts, sizeof accounts - 1)) fuzz_fault("cannot write the account directory");
        setenv("ORVO_ACCOUNTS_FILE", file.c_str(), 1);
        host_accounts_reload();
        return true;
    }();
    (void)once;
}

void fuzz_quiet_messages() {
    imsg_redirect_output(imsg_append_proc_suppress, nullptr, imsg_append_proc_suppress, nullptr);
}

void fuzz_fault(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// With 18 cases, byte 20 picks case 2. A case can get a size of 0, when the input is the selector
// alone.
void fuzz_dispatch(const fuzz_case *cases, size_t count, const uint8_t *data, size_t size) {
    if (size == 0 || count == 0) return;
    cases[data[0] % count].run(data + 1, size - 1);
}

std::vector<fuzz_bytes> fuzz_case_seeds(const fuzz_case *cases, size_t count) {
    std::vector<fuzz_bytes> out;
    for (size_t i = 0; i < count; ++i) {
        if (!cases[i].seeds) continue;
        for (const fuzz_bytes &s : cases[i].seeds()) {
            fuzz_bytes b;
            b.reserve(s.size() + 1);
            // The index is stored in a single byte, so it leads back to case i in tables of up to
            // 256 cases.
            b.push_back(uint8_t(i));
            b.insert(b.end(), s.begin(), s.end());
            out.push_back(std::move(b));
        }
    }
    return out;
}

std::string fuzz_text(const uint8_t *data, size_t size) {
    const void *z = std::memchr(data, 0, size);
    size_t n = z ? size_t(static_cast<const uint8_t *>(z) - data) : size;
    return std::string(reinterpret_cast<const char *>(data), n);
}

fuzz_bytes fuzz_bytes_of(const std::string &s) { return fuzz_bytes(s.begin(), s.end()); }

std::vector<fuzz_bytes> fuzz_texts(std::initializer_list<std::string> list) {
    std::vector<fuzz_bytes> out;
    for (const std::string &t : list) out.push_back(fuzz_bytes_of(t));
    return out;
}

bool fuzz_xdr_encode(ks_xdrproc_t proc, void *obj, fuzz_bytes *out) {
    ks_xdr_t x;
    if (xdrstg_create(&x, 64, XDR_ENCODE) != 0) return false;
    bool ok = proc(&x, obj, UINT32_MAX) != 0;
    // Position and bytes are taken before xdrstg_destroy ends the stream; out stays untouched when
    // proc fails.
    uint32_t n = xdr_getpos(&x);
    if (ok) out->assign(reinterpret_cast<uint8_t *>(x.base), reinterpret_cast<uint8_t *>(x.base) + n);
    xdrstg_destroy(&x);
    return ok;
}

bool fuzz_xdr_decode(ks_xdrproc_t proc, void *obj, const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return false;
    // A copy of exactly the input's size: reads past it are caught.
    std::vector<char> b(data, data + size);
    ks_xdr_t x;
    xdrmem_create(&x, b.data(), uint32_t(size), XDR_DECODE);
    bool ok = proc(&x, obj, UINT32_MAX) != 0;
    xdr_destroy(&x);
    return ok;
}

namespace {

struct fragment_source {
    std::string bytes;
    size_t at = 0;
    static int read(void *h, char *buf, int len) {
        auto *f = static_cast<fragment_source *>(h);
        size_t n = std::min(f->bytes.size() - f->at, size_t(len));
        if (n == 0) return -1;
        std::memcpy(buf, f->bytes.data() + f->at, n);
        f->at += n;
        return int(n);
    }
    static int write(void *, const char *, int) { return -1; }
};

}  // namespace

bool fuzz_xdr_decode_fragmented(ks_xdrproc_t proc, void *obj, const uint8_t *data, size_t size) {
    if (size > UINT32_MAX / 2) return false;
    fragment_source f;
    size_t at = 0;
    // Ten bytes become fragments of 4, 4 and 2 behind the headers 0x00000004, 0x00000004 and
    // 0x80000002, the top bit marking the last. The body runs once even for empty input, which
    // gives the lone header 0x80000000.
    do {
        const uint32_t n = uint32_t(std::min<size_t>(4, size - at));
        const uint32_t mark = htonl((at + n >= size ? 0x80000000u : 0) | n);
        f.bytes.append(reinterpret_cast<const char *>(&mark), 4);
        f.bytes.append(reinterpret_cast<const char *>(data) + at, n);
        at += n;
    } while (at < size);
    ks_xdr_t x;
    if (!ks_xdrrec_create(&x, 0, 0, &f, fragment_source::read, fragment_source::write)) return false;
    // The create call takes no direction, so it is set here, before the stream is moved to the
    // start of the record and read.
    x.op = XDR_DECODE;
    bool ok = ks_xdrrec_skiprecord(&x) && proc(&x, obj, UINT32_MAX) != 0;
    xdr_destroy(&x);
    return ok;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::getenv("ORVO_HOST_ROOT")) {
        std::string root = fuzz_dir() + "/host";
        mkdir(root.c_str(), 0700);
        setenv("ORVO_HOST_ROOT", root.c_str(), 1);
    }
    const char *out = std::getenv("ORVO_FUZZ_SEEDS");
    if (!out || !*out) return 0;
    std::vector<fuzz_bytes> seeds = fuzz_seeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%04zu", i);
        if (!write_all(out + std::string(name), seeds[i].data(), seeds[i].size()))
            fuzz_fault("cannot write a seed");
    }
    // Ends the process before fuzzing starts; exit also runs remove_scratch if fuzz_dir was used.
    std::exit(0);
}
