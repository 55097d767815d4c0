// The remote account table of the stand-in credential-mapping service.
#include "host/services/credmapd/credmapd.h"

#include "platform/args.h"

#include <strings.h>

#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '|')) out.push_back(f);
    if (!line.empty() && line.back() == '|') out.emplace_back();
    return out;
}

bool same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool parse(const std::string &text, credmapd_account *a) {
    std::vector<std::string> f = fields(text);
    if (f.size() < 4 || (f[0] != "user" && f[0] != "group") || f[1].empty()) return false;
    a->user = f[0] == "user";
    a->name = f[1];
    long id = 0;
    if (!host_number_arg(f[2].c_str(), INT32_MIN, INT32_MAX, &id)) return false;
    a->id = int32_t(id);
    if (f[3].empty()) {
        if (a->user) credutl_unix_uid_to_sid(a->id, &a->sid);
        else credutl_unix_gid_to_sid(a->id, &a->sid);
    } else if (credutl_str_to_sid(f[3].c_str(), &a->sid) != 0) {
        return false;
    }
    if (!a->user) return f.size() == 4;
    if (f.size() > 4) a->group = f[4];
    if (f.size() > 5) a->full_name = f[5];
    if (f.size() > 6) a->home = f[6];
    if (f.size() > 7) {
        std::istringstream gs(f[7]);
        std::string g;
        while (std::getline(gs, g, ','))
            if (!g.empty()) a->groups.push_back(g);
    }
    return f.size() <= 8;
}

}  // namespace

bool credmapd_accounts::load(const std::string &path, int *bad) {
    std::ifstream in(path);
    if (!in) {
        *bad = 0;
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        credmapd_account a;
        if (!parse(line, &a)) {
            *bad = n;
            return false;
        }
        list.push_back(a);
    }
    return true;
}

const credmapd_account *credmapd_accounts::by_name(const std::string &name, bool user) const {
    for (const credmapd_account &a : list)
        if (a.user == user && same_name(a.name, name)) return &a;
    return nullptr;
}

const credmapd_account *credmapd_accounts::by_id(int32_t id, bool user) const {
    for (const credmapd_account &a : list)
        if (a.user == user && a.id == id) return &a;
    return nullptr;
}

const credmapd_account *credmapd_accounts::by_sid(const credutl_sid_t &sid, bool user) const {
    for (const credmapd_account &a : list)
        if (a.user == user && credutl_sid_eq(&a.sid, &sid)) return &a;
    return nullptr;
}
