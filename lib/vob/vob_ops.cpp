#include "lib/vob/vob_ops.h"

#include <cstdio>

namespace {

const vob_op_info_t k_ops[VOB_OP_MAX + 1] = {
    {"**null operation kind**", "**null operation kind**", 0},  // 0
    {"MODIFY_TYPE", "any modify type", 0},  // 1
    {"MODIFY_ELEM", "any modify element", 0},  // 2
    {"MODIFY_DATA", "any modify data", 0},  // 3
    {"MODIFY_MD", "any modify meta-data", 0},  // 4
    {"mktype", "make type", 1},  // 5
    {"rmtype", "remove type", 1},  // 6
    {"rntype", "rename type", 0},  // 7
    {"lock", "lock", 1},  // 8
    {"unlock", "unlock", 1},  // 9
    {"checkout", "checkout", 1},  // 10
    {"mkelem", "make element", 0},  // 11
    {"mkbranch", "make branch", 1},  // 12
    {"checkin", "checkin", 1},  // 13
    {"rmelem", "remove element", 1},  // 14
    {"rmbranch", "remove branch", 1},  // 15
    {"rmver", "remove version", 1},  // 16
    {"rmname", "remove name", 1},  // 17
    {"chtype", "change type", 1},  // 18
    {"mklabel", "make label", 1},  // 19
    {"mkattr", "make attribute", 1},  // 20
    {"mkhlink", "make hyperlink", 1},  // 21
    {"mktrigger", "make trigger", 1},  // 22
    {"rmlabel", "remove label", 1},  // 23
    {"rmattr", "remove attribute", 1},  // 24
    {"rmhlink", "remove hyperlink", 1},  // 25
    {"rmtrigger", "remove trigger", 1},  // 26
    {"uncheckout", "uncheckout", 1},  // 27
    {"mkpool", "make pool", 1},  // 28
    {"chpool", "change pool", 1},  // 29
    {"protect", "protect", 1},  // 30
    {"rmdo", "remove derived object", 1},  // 31
    {"lnname", "add name", 1},  // 32
    {"mkslink", "make symbolic link", 0},  // 33
    {"mkdo", "make derived object", 0},  // 34
    {"modtype", "modify type", 1},  // 35
    {"modpool", "modify pool", 1},  // 36
    {"reserve", "reserve checkout", 1},  // 37
    {"rmvob", "remove vob", 1},  // 38
    {"rnpool", "rename pool", 0},  // 39
    {"rmpool", "remove pool", 1},  // 40
    {"unreserve", "unreserve checkout", 1},  // 41
    {"reformatvob", "reformat vob", 0},  // 42
    {"mkvob", "make vob", 0},  // 43
    {"chevent", "change event", 1},  // 44
    {"mkreplica", "make replica", 1},  // 45
    {"rmreplica", "remove replica", 1},  // 46
    {"chreplica", "modify replica", 1},  // 47
    {"rnreplica", "rename replica", 0},  // 48
    {"chmaster", "change master", 1},  // 49
    {"exportsync", "export synchronization", 0},  // 50
    {"importsync", "import synchronization", 0},  // 51
    {"chepoch", "change epoch", 0},  // 52
    {"restorereplica", "restore replica", 0},  // 53
    {nullptr, nullptr, 0},  // 54
    {"rmslink", "remove symbolic link", 1},  // 55
    {"guard", "set guardian", 0},  // 56
    {"unguard", "remove guardian", 0},  // 57
    {"mkactivity", "make activity", 0},  // 58
    {"mkstate", "make state", 0},  // 59
    {"mkrole", "make role", 0},  // 60
    {"mkuser", "make user", 0},  // 61
    {"mkcheckpoint", "make checkpoint", 0},  // 62
    {"chactivity", "change activity", 1},  // 63
    {"mkdomain", "make domain", 0},  // 64
    {nullptr, nullptr, 0},  // 65
    {"rename", "rename", 1},  // 66
    {"moddomain", "modify domain", 0},  // 67
    {"setwork", "set work", 0},  // 68
    {"mvactivity", "move activity", 0},  // 69
    {"reconstruct", "reconstruct", 1},  // 70
    {"relocate", "relocate", 0},  // 71
    {"modcheckpoint", "modify checkpoint", 1},  // 72
    {"setpvar", "set process variable", 0},  // 73
    {"store_procdef", "store process definition", 0},  // 74
    {"rmactivity", "remove activity", 1},  // 75
    {"rmcheckpoint", "remove checkpoint", 1},  // 76
    {"moduser", "modify user", 0},  // 77
    {"unsetwork", "unset work", 0},  // 78
    {"mkview", "make view", 0},  // 79
    {"modview", "modify view", 0},  // 80
    {"rmview", "remove view", 0},  // 81
    {"rmdomain", "remove domain", 0},  // 82
    {"rmuser", "remove user", 0},  // 83
    {"rmrole", "remove role", 0},  // 84
    {"rmstate", "remove state", 0},  // 85
    {"raise_family_feature_level", "raise family feature level", 0},  // 86
    {"raise_replica_feature_level", "raise replica feature level", 0},  // 87
    {"TQX", "any TQX", 0},  // 88
    {"deliver_start", "start deliver", 0},  // 89
    {"deliver_complete", "complete deliver", 0},  // 90
    {"deliver_cancel", "cancel deliver", 0},  // 91
    {"rebase_start", "start rebase", 0},  // 92
    {"rebase_complete", "complete rebase", 0},  // 93
    {"rebase_cancel", "cancel rebase", 0},  // 94
    {"setactivity", "set activity", 0},  // 95
    {"mkstream", "make stream", 0},  // 96
    {"chstream", "change stream", 0},  // 97
    {"rmstream", "remove stream", 0},  // 98
    {"mkbl", "make baseline", 0},  // 99
    {"chbl", "change baseline", 0},  // 100
    {"rmbl", "remove baseline", 0},  // 101
    {"mkproject", "make project", 0},  // 102
    {"chproject", "change project", 0},  // 103
    {"rmproject", "remove project", 0},  // 104
    {"mkcomp", "make component", 0},  // 105
    {"rmcomp", "remove component", 0},  // 106
    {"mkfolder", "make folder", 0},  // 107
    {"chfolder", "change folder", 0},  // 108
    {"rmfolder", "remove folder", 0},  // 109
    {"mkbl_complete", "make baselines", 0},  // 110
    {"reqmaster", "reqmaster", 0},  // 111
    {"setactivity_none", "set activity -none", 0},  // 112
    {"deliver_posted_resume", "resume posted deliver", 0},  // 113
    {"modtimeline", "modify timeline", 0},  // 114
    {"modcomp", "modify component", 0},  // 115
    {"setstream", "set stream", 0},  // 116
    {"unsetstream", "unset stream", 0},  // 117
    {"mktimeline", "make timeline", 0},  // 118
    {"rmtimeline", "remove timeline", 0},  // 119
    {"protectvob", "protectvob", 0},  // 120
    {"mktask", "make task", 0},  // 121
    {"rmtask", "remove task", 0},  // 122
    {"mkpolicy", "make policy", 1},  // 123
    {"rmpolicy", "remove policy", 1},  // 124
    {"mkrolemap", "make rolemap", 1},  // 125
    {"rmrolemap", "remove rolemap", 1},  // 126
    {"setrolemap", "set rolemap", 1},  // 127
    {"read_name", "read name", 0},  // 128
    {"read_info", "read info", 0},  // 129
    {"modpolicy", "modify policy", 0},  // 130
    {"modrolemap", "modify rolemap", 0},  // 131
    {"write_info", "write info", 0},  // 132
    {"search_info", "search info", 0},  // 133
    {"getrolemap", "get rolemap", 0},  // 134
};

const char *unknown(char (&buf)[64], vob_op_t op) {
    std::snprintf(buf, sizeof buf, "**unknown operation kind value (%ld)**", static_cast<long>(op));
    return buf;
}

}  // namespace

const vob_op_info_t *vob_op_info(vob_op_t op) {
    if (op < 0 || op > VOB_OP_MAX || !k_ops[op].name) return nullptr;
    return &k_ops[op];
}

int vob_op_is_modifying(vob_op_t op) {
    const vob_op_info_t *i = vob_op_info(op);
    return i ? i->modifying : 0;
}

const char *utl_op_to_str(vob_op_t op) {
    static char buf[64];
    const vob_op_info_t *i = vob_op_info(op);
    return i ? i->name : unknown(buf, op);
}

const char *utl_op_to_long_str(vob_op_t op) {
    static char buf[64];
    const vob_op_info_t *i = vob_op_info(op);
    return i ? i->long_name : unknown(buf, op);
}
