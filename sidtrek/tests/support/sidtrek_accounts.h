// The account directory of sidtrek's tests: users and groups of one domain
// tied to Linux ids, the product group "korvel", a former SID of carol's
// (sid-history), and SIDs no account has.
#pragma once

namespace sidtrek_test {

inline const char kAccounts[] =
    "account-domain|HOST|S-1-5-21-7-8-9\n"
    "account|user|HOST|root|S-1-5-21-7-8-9-500|2001|Root|||uid=0\n"
    "account|user|HOST|alice|S-1-5-21-7-8-9-1001|2001|Alice|||uid=1001\n"
    "account|user|HOST|bob|S-1-5-21-7-8-9-1002|2001|Bob|||uid=1002\n"
    "account|user|HOST|carol|S-1-5-21-7-8-9-1003|2001|Carol|||uid=1003\n"
    "account|group|HOST|staff|S-1-5-21-7-8-9-2001|||||gid=2001\n"
    "account|group|HOST|devs|S-1-5-21-7-8-9-2002|||||gid=2002\n"
    "account|group|HOST|ops|S-1-5-21-7-8-9-2003|||||gid=2003\n"
    "account|group|HOST|qa|S-1-5-21-7-8-9-2004|||||gid=2004\n"
    "account|group|HOST|korvel|S-1-5-21-7-8-9-2000|||||gid=2000\n"
    "account|group|HOST|wheel|S-1-5-21-7-8-9-2010|||||gid=0\n"
    "member|HOST\\korvel|HOST\\root\n"
    "member|HOST\\devs|HOST\\alice\n";
// carol's former SID, as the accounts' sid-history line gives it.
inline const char kCarolHistory[] = "sid-history|HOST\\carol|S-1-5-21-99-98-97-1003\n";

inline const char kRoot[] = "NT:S-1-5-21-7-8-9-500", kAlice[] = "NT:S-1-5-21-7-8-9-1001",
                  kBob[] = "NT:S-1-5-21-7-8-9-1002", kCarol[] = "NT:S-1-5-21-7-8-9-1003",
                  kStaff[] = "NT:S-1-5-21-7-8-9-2001", kDevs[] = "NT:S-1-5-21-7-8-9-2002",
                  kOps[] = "NT:S-1-5-21-7-8-9-2003", kKorvel[] = "NT:S-1-5-21-7-8-9-2000",
                  kCarolOld[] = "NT:S-1-5-21-99-98-97-1003", kLost[] = "NT:S-1-5-21-55-55-55-4242",
                  kLostGroup[] = "NT:S-1-5-21-55-55-55-4343";

}  // namespace sidtrek_test
