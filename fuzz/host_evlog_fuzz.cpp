// The event-log stand-in's file: records read back from any bytes, and a
// record written after them reads back whole.
#include <sys/stat.h>

#include <cstdio>

#include "fuzz/support/fuzz_support.h"
#include "platform/evlog.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    host_event_t e;
    e.time = 1234567890;
    e.type = 2;
    e.category = 3;
    e.id = 1004;
    e.user_sid = "S-1-5-21-1-2-3-1001";
    e.pid = 42;
    e.text = "a line\nand a second with a \\ and a \ttab";
    host_evlog_report("FuzzSeed", e);
    e.text = "";
    host_evlog_report("FuzzSeed", e);
    return {fuzz_read_file(host_evlog_path("FuzzSeed"))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = host_evlog_path("Fuzz");
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<host_event_t> before = host_evlog_read("Fuzz");
    host_event_t e;
    e.time = 7;
    e.type = 1;
    e.id = 9;
    e.text = "after\\n\n";
    if (host_evlog_report("Fuzz", e) != 0) return 0;
    std::vector<host_event_t> after = host_evlog_read("Fuzz");
    // A file that does not end its last line joins it with the new record.
    bool ended = size == 0 || data[size - 1] == '\n';
    if (ended) {
        FUZZ_CHECK(after.size() == before.size() + 1);
        FUZZ_CHECK(after.back().text == e.text && after.back().id == 9);
    }
    return 0;
}
