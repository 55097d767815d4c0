// The network stand-in's table: any bytes parse (every line is kept, the
// entries are what the lines say), and as the table file they answer the
// drive, connection and resource queries; connecting an offered drive and
// disconnecting a connected one rewrite only that drive's line.
#include <sys/stat.h>

#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "platform/network.h"
#include "platform/registry.h"

namespace {

bool same(const host_net_drive &a, const host_net_drive &b) {
    return a.letter == b.letter && a.remote == b.remote && a.directory == b.directory && a.line == b.line;
}

void check_table(const host_net_table &t, size_t unread) {
    FUZZ_CHECK(unread <= t.lines.size());
    FUZZ_CHECK(t.shares.size() + t.drives.size() + unread <= t.lines.size());
    uint32_t seen = 0;
    for (const host_net_drive &d : t.drives) {
        FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z');
        FUZZ_CHECK(!(seen & (1u << (d.letter - 'A'))));  // one entry a letter
        seen |= 1u << (d.letter - 'A');
        FUZZ_CHECK(d.line < t.lines.size() && !d.remote.empty() && !d.directory.empty());
    }
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({
        "# drives of the test host\n"
        "share //winsrv/Projects\n"
        "share \\\\WINSRV\\tools\n"
        "drive Y connected //srv/exp /tmp/exp\n"
        "drive x offered srv:/export/home /home/a dir with blanks \r\n"
        "drive Q offered //other/x/y/z /q\n",
        "drive A connected \\\\a\\b /\n\ndrive A offered //dup/x /x\nshare\nbogus line\n",
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    host_net_table t;
    size_t unread = host_net_parse(reinterpret_cast<const char *>(data), size, &t);
    check_table(t, unread);
    for (const std::string &s : t.shares) host_net_canonical(s);

    // The same bytes as the table file.
    static bool once = (mkdir((host_root() + "/network").c_str(), 0700), true);
    (void)once;
    FILE *f = std::fopen(host_net_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    host_net_table loaded;
    host_net_load(&loaded);
    FUZZ_CHECK(loaded.lines == t.lines && loaded.drives.size() == t.drives.size());
    uint32_t mask = host_net_logical_drives();
    for (const host_net_drive &d : t.drives) {
        std::string target, remote;
        bool up = host_net_query_dos_device(d.letter, &target) == 0;
        FUZZ_CHECK(up == d.connected && up == bool(mask & (1u << (d.letter - 'A'))));
        if (up) FUZZ_CHECK(target == d.directory);
        FUZZ_CHECK((host_net_get_connection(d.letter, &remote) == 0) == d.connected);
    }
    std::vector<std::string> found;
    for (const std::string &p : host_net_providers())
        for (const std::string &s : t.shares) host_net_enum_resources(p, s.substr(0, 16), &found);

    // Changing one drive keeps every other line and that drive's entry.
    if (t.drives.empty()) return 0;
    const host_net_drive &d = t.drives[t.lines.size() % t.drives.size()];
    unsigned rc = d.connected ? host_net_cancel_connection(d.letter) : host_net_add_connection(d.letter, d.remote);
    FUZZ_CHECK(rc == 0);
    host_net_table after;
    host_net_load(&after);
    FUZZ_CHECK(after.lines.size() == t.lines.size() && after.drives.size() == t.drives.size());
    for (size_t i = 0; i < t.lines.size(); ++i)
        if (i != d.line) FUZZ_CHECK(after.lines[i] == t.lines[i]);
    for (size_t i = 0; i < t.drives.size(); ++i) {
        FUZZ_CHECK(same(after.drives[i], t.drives[i]));
        FUZZ_CHECK(after.drives[i].connected == (t.drives[i].connected != (t.drives[i].letter == d.letter)));
    }
    return 0;
}
