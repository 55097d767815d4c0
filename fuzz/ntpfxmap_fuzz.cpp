// The drive and path-prefix map as other processes of the host may leave
// it: the input is the shared sub-area's image.  Remote pathnames convert
// through it into buffers of several sizes, its entries are validated
// against the network table, and drives and pathnames unregister.  After
// a sweep the map holds only well-formed entries up to its end marker.
//
// Input: a byte choosing the operations, then the image (the rest of the
// 8192 bytes zero).
#include <sys/stat.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "lib/ks/shmem.h"
#include "nt/lib/ntpfxmap.h"

namespace {

shmem_subarea_t *g_sub;  // kept for the process
unsigned char *g_map;

// The map's sub-area, mapped once, and a network table with drives that
// reach directories of the scratch tree.
bool set_up() {
    static bool ok = [] {
        fuzz_product_host();
        fuzz_quiet_messages();
        std::string root = host_root();
        mkdir((root + "/network").c_str(), 0700);
        for (const char *d : {"/y", "/x"}) mkdir((root + d).c_str(), 0700);
        shmem_area_t *a = nullptr;
        if (!shmem_create_area(nullptr, 1, &a) ||
            !shmem_create_subarea(a, NTPFXMAP_SIZE, ntpfxmap_subarea_id, &g_sub))
            return false;
        g_map = static_cast<unsigned char *>(shmem_get_subarea_addr(g_sub));
        return g_map && ntpfxmap_flush() == 0;
    }();
    return ok;
}

void write_table() {
    std::string root = host_root();
    std::string text = "share //winsrv/projects\n"
                       "drive Y connected //srv/exp " + root + "/y\n"
                       "drive X connected srv:/exp/sub " + root + "/x\n"
                       "drive W offered //srv/other " + root + "/x\n";
    FILE *f = std::fopen(host_net_path().c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

uint32_t u32(size_t off) {
    uint32_t v;
    std::memcpy(&v, g_map + off, 4);
    return v;
}

// Entries up to a zero length, each long enough for its header and a NUL
// and leaving room for the end marker.
void check_swept() {
    size_t off = 0;
    for (int i = 0; i < int(NTPFXMAP_SIZE); ++i) {
        FUZZ_CHECK(off + 4 <= NTPFXMAP_SIZE);
        uint32_t len = u32(off);
        if (len == 0) return;
        FUZZ_CHECK(len >= 13 && len <= NTPFXMAP_SIZE - 4 - off);
        off += len;
    }
    fuzz_fault("the map does not end");
}

void convert(const char *path, size_t size) {
    std::vector<char> buf(std::max(size, std::strlen(path) + 1));
    std::memcpy(buf.data(), path, std::strlen(path) + 1);
    ntpfxmap_convert(buf.data(), size);
    FUZZ_CHECK(std::memchr(buf.data(), 0, buf.size()) != nullptr);
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // Entries as the map writes them: length, references, flags, device,
    // prefix with its final backslash.
    auto entry = [](fuzz_bytes &b, const std::string &registered, char letter, uint8_t flags) {
        std::string pfx = registered.back() == '\\' ? registered : registered + "\\";
        uint32_t len = uint32_t(16 + registered.size());
        size_t off = b.size();
        b.resize(off + len, 0);
        std::memcpy(&b[off], &len, 4);
        b[off + 4] = 1;
        b[off + 8] = flags;
        if (letter) b[off + 9] = uint8_t(letter), b[off + 10] = ':';
        std::memcpy(&b[off + 12], pfx.c_str(), pfx.size() + 1);
    };
    std::vector<fuzz_bytes> out;
    for (uint8_t ops : {0, 1, 2, 3}) {
        fuzz_bytes b{ops};
        entry(b, "\\\\srv\\exp", 'Y', 0);
        entry(b, "\\\\srv\\exp\\sub\\", 'X', NTPFXMAP_PRECONNECTED);
        entry(b, "\\\\winsrv\\projects", 0, NTPFXMAP_NOCASE);
        entry(b, "\\\\srv\\gone", 'Q', NTPFXMAP_STALE);
        b.resize(b.size() + 4, 0);
        out.push_back(b);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !set_up()) return 0;
    write_table();
    size_t n = std::min<size_t>(size - 1, NTPFXMAP_SIZE);
    std::memcpy(g_map, data + 1, n);
    std::memset(g_map + n, 0, NTPFXMAP_SIZE - n);
    uint8_t ops = data[0];

    for (const char *p : {"\\\\srv\\exp\\a\\b.c", "//srv/exp/sub/deeper/file", "\\\\WINSRV\\Projects\\x",
                          "//srv/exp", "\\\\srv", "//other/share/y"})
        for (size_t cap : {size_t(4), size_t(32), size_t(1024)}) convert(p, cap);
    if (ops & 1) ntpfxmap_validate_all();
    if (ops & 2) {
        ntpfxmap_unregister("Y:");
        ntpfxmap_unregister("\\\\srv\\exp\\sub\\file");
    }
    uint32_t by_map = 0, before = 0;
    ntpfxmap_get_drive_maps(&by_map, &before);  // sweeps
    check_swept();
    FUZZ_CHECK(ntpfxmap_validate_all() == 0);
    return 0;
}
