#include "lib/ks/tests/support/cat_writer.h"

#include <fstream>

void cat_put32(std::vector<unsigned char> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

void cat_put64(std::vector<unsigned char> &b, size_t off, uint64_t v) {
    cat_put32(b, off, static_cast<uint32_t>(v));
    cat_put32(b, off + 4, static_cast<uint32_t>(v >> 32));
}

std::vector<unsigned char> cat_write(const std::vector<cat_set_spec> &sets, cat_layout *layout,
                                     int32_t version, int32_t nsets) {
    cat_layout l;
    std::vector<unsigned char> b(32 + 48 * sets.size());
    for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>("*nazgul*"[i]);
    cat_put32(b, 8, static_cast<uint32_t>(version));
    cat_put32(b, 12, 0);
    cat_put32(b, 16, 0);
    cat_put32(b, 20, static_cast<uint32_t>(nsets == INT32_MIN ? static_cast<int32_t>(sets.size()) : nsets));
    cat_put64(b, 24, sets.empty() ? 0 : 32);
    for (size_t s = 0; s < sets.size(); s++) {
        const cat_set_spec &set = sets[s];
        size_t rec = 32 + 48 * s;
        l.set_record.push_back(rec);
        size_t msgs = b.size();
        l.msg_records.push_back(msgs);
        b.resize(msgs + 24 * set.msgs.size());
        std::string block;
        for (size_t m = 0; m < set.msgs.size(); m++) {
            size_t mr = msgs + 24 * m;
            cat_put32(b, mr, static_cast<uint32_t>(set.msgs[m].number));
            cat_put64(b, mr + 8, block.size());
            cat_put32(b, mr + 16, set.msgs[m].deleted ? 1 : 0);
            block += set.msgs[m].text;
            block += '\0';
        }
        size_t text = b.size();
        l.text_block.push_back(text);
        b.insert(b.end(), block.begin(), block.end());
        cat_put32(b, rec, static_cast<uint32_t>(set.number));
        cat_put64(b, rec + 8, s + 1 < sets.size() ? rec + 48 : 0);
        cat_put64(b, rec + 16, msgs);
        cat_put64(b, rec + 24, text);
        cat_put32(b, rec + 32, static_cast<uint32_t>(block.size()));
        cat_put32(b, rec + 36, static_cast<uint32_t>(set.msgs.size()));
        cat_put32(b, rec + 40, set.deleted ? 1 : 0);
    }
    if (layout) *layout = l;
    return b;
}

void cat_write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string cat_gencat_source(const std::vector<cat_set_spec> &sets) {
    std::string src = "$quote \"\n";
    for (const cat_set_spec &set : sets) {
        if (set.deleted) continue;
        src += "$set " + std::to_string(set.number) + "\n";
        for (const cat_msg_spec &m : set.msgs) {
            if (m.deleted) continue;
            std::string t;
            for (char c : m.text) {
                if (c == '\n') t += "\\n";
                else if (c == '\\' || c == '"') t += std::string("\\") + c;
                else t += c;
            }
            src += std::to_string(m.number) + " \"" + t + "\"\n";
        }
    }
    return src;
}
