// This machine's names: its host name, with or without the domain part, and
// "localhost".
#include "lib/ks/fileutl.h"
#include "lib/ks/sysutl.h"

#include <strings.h>
#include <unistd.h>

#include <string>

int fileutl_is_localhost(const char *host) {
    if (!host || !*host) return 0;
    std::string h = host;
    if (strcasecmp(host, "localhost") == 0) return 1;
    // The buffer starts zeroed and its last byte is held back from gethostname, so a name that
    // fills it still ends in NUL.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    std::string mine = name, mine_short = mine.substr(0, mine.find('.'));
    std::string h_short = h.substr(0, h.find('.'));
    // Domains are ignored only when one side has none: on "ks1.a.b" both "ks1" and "ks1.a.b"
    // match, "ks1.c.d" does not.
    return strcasecmp(h.c_str(), mine.c_str()) == 0 ||
           (h.find('.') == std::string::npos && strcasecmp(h.c_str(), mine_short.c_str()) == 0) ||
           (mine.find('.') == std::string::npos && strcasecmp(h_short.c_str(), mine.c_str()) == 0);
}
