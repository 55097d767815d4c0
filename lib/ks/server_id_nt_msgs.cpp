// The message table of the storage-security modules ("server_id_nt", set 17
// of the "ks_lib" catalogue).  Index in the comment.
#include "lib/ks/server_id_nt.h"

#include "lib/ks/imsg.h"

namespace {

#define SRV_EM_ON "\001\0011B"
#define SRV_EM_OFF "\001\0010B"

constexpr imsg_msg_def server_id_defs[] = {
    /*  0 */ {1, "unable to determine type of file system containing %s\n"},
    /*  1 */ {2, "unable to open security file %s: %s\n"},
    /*  2 */ {3, "unable to read security file %s: %s\n"},
    /*  3 */ {4, "unable to get security info for %s: %d\n"},
    /*  4 */ {5, "file system containing %s has an unknown type of file system\n"},
    /*  5 */ {6, "unable to read security info for %s: %d\n"},
    /*  6 */ {8, "unable to set protection on %s: %d\n"},
    /*  7 */ {9, "unable to create security file %s: %s\n"},
    /*  8 */ {10, "unable to write security file %s: %s\n"},
    /*  9 */ {11, "Can't determine if the file system on which \"%s\" lives supports acls.\n"},
    /* 10 */ {12, "unable to get security descriptor for %s: %s\n"},
    /* 11 */ {13, "unable to set security descriptor for %s: %s\n"},
    /* 12 */ {14, "unable to set access control list for %s: %s\n"},
    /* 13 */ {15, "unable to determine the owner for %s: %s\n"},
    /* 14 */ {16, "unable to set the owner for %s: %s\n"},
    /* 15 */ {17, "unable to determine the primary group for %s: %s\n"},
    /* 16 */ {18, "unable to set the primary group for %s: %s\n"},
    /* 17 */ {19, "unable to get the supplementary group list for %s: %s\n"},
    /* 18 */ {20, "unable to create security descriptor for %s: %s\n"},
    /* 19 */ {21, "unable to get attribute for %s: %s\n"},
    /* 20 */ {22, "unable to set attribute for %s: %s\n"},
    /* 21 */ {23, "unable to get process user sid\n"},
    /* 22 */ {24, "unable to translate Unix UID %d to NT sid\n"},
    /* 23 */ {25, "unable to translate Unix GID %d to NT sid\n"},
    /* 24 */ {26, "unable to translate NT sid %s to Unix UID\n"},
    /* 25 */ {27, "unable to translate NT sid %s to Unix GID\n"},
    /* 26 */ {28, "protection on %s is out-of-synch with %s and %s\n"},
    /* 27 */ {29, "unknown style protections on %s: %s\n"
                  "If the object is in the VOB's source or derived object pool, please fix it\n"
                  "with \"korvctl checkvob -protections -pool\".\n"
                  "For other VOB objects, please fix it with \"korvctl protectvob\".\n"
                  "Otherwise, please fix the storage directory with\n"
                  "  \"%%KORVELHOME%%\\etc\\utils\\fix_prot\".\n"},
    /* 28 */ {30, "unable to create directory %s: %s\n"},
    /* 29 */ {31, "unable to create file %s: %s\n"},
    /* 30 */ {32, "unable to remove %s: %s\n"},
    /* 31 */ {33, ""},
    /* 32 */ {34, ""},
    /* 33 */ {35, ""},
    /* 34 */ {36, "*WRONG*"},
    /* 35 */ {37, "Expected protections:\n"},
    /* 36 */ {38, "Actual protections:\n"},
    /* 37 */ {39, "    owner: %s  %s\n    group: %s  %s\n    mode:  0%.3o  %s\n"},
    /* 38 */ {40, "Expected ownership:\n"},
    /* 39 */ {41, "Actual ownership:\n"},
    /* 40 */ {42, "    owner: %s  %s\n    group: %s  %s\n"},
    /* 41 */ {43, "Needs readonly attribute set\n"},
    /* 42 */ {44, "Should not have readonly attribute set\n"},
    /* 43 */ {45, "Unknown style protections: %s\n"},
    /* 44 */ {46, SRV_EM_ON "Please re-login as the new owner \"%s\"" SRV_EM_OFF " and run " SRV_EM_ON
                  "\"protectvob -force\"" SRV_EM_OFF " to complete the protection.\n"},
    /* 45 */ {47, "No group \"korvel\" found\n"},
    /* 46 */ {48, "No owner found in security descriptor\n"},
    /* 47 */ {49, "No group found in security descriptor\n"},
    /* 48 */ {50, "No ACL found in security descriptor\n"},
    /* 49 */ {51, "Wrong type of ACE found in ACL\n"},
    /* 50 */ {52, "Unable to parse ACL found in security descriptor\n"},
    /* 51 */ {53, "Bad \"Everyone\" ACE found or missing in ACL\n"},
    /* 52 */ {54, "Bad \"Creator Owner\" ACE found in ACL\n"},
    /* 53 */ {55, "Bad \"Administrators\" ACE found in ACL\n"},
    /* 54 */ {56, "Bad \"korvel\" ACE found or missing in ACL\n"},
    /* 55 */ {57, "Bad group ACE found in ACL\n"},
    /* 56 */ {58, "Bad owner ACE found in ACL\n"},
    /* 57 */ {59, "unable to read ownership file %s: %s\n"},
    /* 58 */ {60, "corrupted ownership file %s found\n"},
    /* 59 */ {61, "unable to convert %s to NT sid\n"},
    /* 60 */ {62, "misprotected ownership file %s found\n"},
    /* 61 */ {63, "Protecting \"%s\"...\n"},
    /* 62 */ {64, "could not get an absolute pathname for %s\n"},
    /* 63 */ {65, "too many groups: unable to add group \"%s\"\n"},
    /* 64 */ {66, "group \"%s\" already added\n"},
    /* 65 */ {67, "group \"%s\" does not exist\n"},
    /* 66 */ {68, "unable to access file %s: %s\n"},
    /* 67 */ {69, "unable to retrieve file system ACL for path '%s': %s\n"},
    /* 68 */ {70, "unable to show ACL: %s\n"},
};

IMSG_DEFINE_TABLE(server_id_table, "ks_lib", "server_id_nt", 17, server_id_defs);
static_assert(server_id_table.count == 69);

}  // namespace

const imsg_msg_table_t *_server_id_nt_ks_msg_table_adr() { return &server_id_table; }
