// The object library's message tables: identities (library, subsystem, set,
// count, id range) and the "vob/utl" texts of the name tables.
#include "lib/vob/names/vob_msg_tables.h"

namespace {

// The text of a position that no module prints yet.
constexpr const char kNoText[] = "**no text**";

// A text at its 0-based position in a table.
struct quoted_text {
    // The subscript into both arrays of the store, which is neither the message id nor the order
    // of the entry in its quoted list. In the pool table, for example, index 4 belongs to id 1 + 4
    // * 38 / 29 = 6. It must lie between 0 and the table size minus 1. The stores are constexpr,
    // so an index outside that range stops the build instead of writing past the array.
    int index;
    // Only the pointer is kept, and it is later copied into the store's formats array. The quoted
    // lists below use string literals, which live as long as the program, so the copied pointers
    // stay valid. A text built in a temporary buffer would not do. Where a text holds conversions
    // such as %s or %d, their number, order and types are part of its meaning and should survive a
    // change of wording.
    const char *text;
};

// A table whose ids spread evenly from first to last, with placeholder
// texts except at the quoted positions.
template <int N>
struct placeholder_store {
    // Runs parallel to ids: formats[i] and ids[i] describe the same message, so neither array may
    // be reordered or resized alone. Once a constructor has finished, no slot is null, because
    // each one holds either a quoted text or the shared placeholder.
    const char *formats[N];
    // The ids are 16 bits wide, so a table's last id must not exceed 32767. The highest one
    // generated through this template is 235, in the "vob/obj" table. A larger value would be
    // narrowed by the cast in the constructor without an error, so the limit has to be watched
    // when a range is extended.
    int16_t ids[N];
    // Fills the whole table with placeholders and computed ids, and also serves as the first stage
    // of the quoting constructor below. The empty braces zero both arrays before the body runs,
    // because before C++20 a constexpr constructor has to initialise every member in this way. The
    // loop then overwrites all those zeros, so none of them remains in a finished table.
    constexpr placeholder_store(int first, int last) : formats{}, ids{} {
        // Walks all N positions, including those that a quoted list will overwrite afterwards. A
        // quoted list therefore needs to name only the positions that have a text, and a gap in
        // it, such as index 6 of the "vob/tsop" table, still ends up with a valid string and an
        // id.
        for (int i = 0; i < N; ++i) {
            // All placeholder slots point at the one kNoText array, so they share an address
            // within this source file. Code that reads such a slot gets a printable string with no
            // conversions in it, rather than a null pointer.
            formats[i] = kNoText;
            // Multiplying before dividing keeps the rounding loss below one id and makes position
            // N - 1 land exactly on last. With N = 104, first = 21 and last = 235, position 1
            // gives 21 + 214 / 103 = 23, position 12 gives 21 + 2568 / 103 = 45 and position 13
            // gives 21 + 2782 / 103 = 48. The ids rise strictly as long as last - first is at
            // least N - 1, which holds for the tables below. The N == 1 case avoids a division by
            // zero.
            ids[i] = static_cast<int16_t>(N == 1 ? first : first + i * (last - first) / (N - 1));
        }
    }
    // Takes the quoted list by reference to array so that Q, its length, is deduced and never has
    // to be written at the point of use. Delegating to the two-argument constructor first is
    // essential: that one writes every slot, so running it after the quoted texts had been stored
    // would wipe them out again. An empty list cannot be passed, since an array of length zero is
    // not allowed.
    template <size_t Q>
    constexpr placeholder_store(int first, int last, const quoted_text (&quoted)[Q])
        : placeholder_store(first, last) {
        // Replaces the placeholder text only; the id computed for that position stays as it is.
        // Entries may come in any order, but if two of them carry the same index the later one
        // wins silently, so a duplicate has to be spotted by eye. The subscript is checked during
        // constant evaluation, which turns an index of N or more into a compile error.
        for (const quoted_text &q : quoted) formats[q.index] = q.text;
    }
};

// Builds the store, then a table record pointing at the store's two arrays, then the accessor fn.
// The store has static storage, which is what allows its addresses to be constants in the
// constexpr record. The accessor needs external linkage, so the macro closes the unnamed namespace
// before it and opens it again afterwards. It can therefore be used only directly inside that
// namespace, and without a trailing semicolon. The single argument n sets both the array size and
// the recorded count, so the two cannot disagree.
#define VOB_TABLE_STORE(fn, lib, subsys, set, n, ...)                                    \
    constexpr placeholder_store<n> fn##_store{__VA_ARGS__};                              \
    constexpr imsg_msg_table_t fn##_table = {lib, subsys, set, n, fn##_store.formats,    \
                                             fn##_store.ids};                            \
    }                                                                                    \
    const imsg_msg_table_t *fn() { return &fn##_table; }                                 \
    namespace {

// Passes just first and last through the variadic part, which selects the two-argument
// constructor, so every position carries the placeholder text. To give such a table its first real
// text, define a quoted_text array just before it and switch to the quoted form with that array as
// an extra last argument. The size and the id range stay the same, and so do the ids.
#define VOB_PLACEHOLDER_TABLE(fn, lib, subsys, set, n, first, last) \
    VOB_TABLE_STORE(fn, lib, subsys, set, n, first, last)
// quoted: a constexpr array of quoted_text.
#define VOB_QUOTED_TABLE(fn, lib, subsys, set, n, first, last, quoted) \
    VOB_TABLE_STORE(fn, lib, subsys, set, n, first, last, quoted)

// The ids begin at 21 here, not at 1, and mostly advance by two: 21, 23, 25 and so on, with an
// occasional step of three, as from 45 to 48. Changing any of the last three arguments recomputes
// the spread and moves ids in the middle of the table, even if both ends look right. The number 32
// is the set, which is unrelated to the count or the ids.
VOB_PLACEHOLDER_TABLE(_obj_vob_msg_table_adr, "vob_lib", "vob/obj", 32, 104, 21, 235)
constexpr quoted_text kPoolQuoted[] = {
    {0, "Pool is obsolete: \"%s\".\n"},
    {1, "There are elements using pool \"%s\".\n"},
    {2, "There are derived objects stored in pool \"%s\".\n"},
    {3, "Problem scanning pool \"%s\": %s.\n"},
    {4, "Unable to create a container in vob \"%s\", because group \"%s\" not in vob's group list.\n"},
    {5, "Unable to replace \"%s\" with \"%s\": %s.\n"},
    {6, "Unable to remove \"%s\": %s.\n"},
    {7, "Unable to check if preserving \"%s\": %s\n"},
    {8, "Unable to retrieve effective ACL for object, container path=%s: %s\n"},
    {9, "Unable to change protection on container \"%s\": %s.\n"},
    {10, "Unable to change permissions of \"%s\": %s.\n"},
    {11, "Unable to apply ACL during oplog replay; container \"%s\" will only be accessible to VOB owner.\n"},
    {12, "Problematic element oid: %s\n"},
    {13, "Can't perform operation \"%s\" while transaction in progress.\n"},
};
// The quoted list covers positions 0 to 13 and leaves 14 to 29 as placeholders. Spreading 30 ids
// over 1 to 39 leaves holes: position 3 has id 1 + 114 / 29 = 4 and position 4 has id 1 + 152 / 29
// = 6, so 5 is not used. The last quoted position, 13, has id 1 + 494 / 29 = 18.
VOB_QUOTED_TABLE(_pool_vob_msg_table_adr, "vob_lib", "vob/pool", 26, 30, 1, 39, kPoolQuoted)
constexpr quoted_text kObQuoted[] = {
    {10, "Transaction on %d VOB(s) was not completed consistently (%d VOB(s) committed, %d VOB(s) aborted).\n"},
    {61, "Unable to determine administrative VOB of VOB \"%s\".\n"},
    {72, "Unable to determine client VOB of VOB \"%s\".\n"},
};
// Three of the 114 positions have a text, and they lie far apart, so position and id drift away
// from each other. Position 10 has id 1 + 1780 / 113 = 16, position 61 has id 1 + 10858 / 113 = 97
// and position 72 has id 1 + 12816 / 113 = 114. The text at position 10 takes three integers, in
// the order total, committed, aborted.
VOB_QUOTED_TABLE(_ob_vob_msg_table_adr, "vob_lib", "vob/ob", 25, 114, 1, 179, kObQuoted)
constexpr quoted_text kTsopQuoted[] = {
    {0, "No type manager for type \"%s\"."},
    {1, "Unexpected value (%d) returned by type manager \"%s\""},
    {2, "Unable to store new version."},
    {3, "Unable to construct version."},
    {4, "Unable to delete branches and/or versions."},
    {5, "Can't create container \"%s\" for new version,\n or can't access data \"%s\": %s."},
    {7, "Type manager \"%s\" failed %s operation."},
    {8, "By default, won't create version with data identical to predecessor."},
    {9, "Unable to get container information."},
    {10, "(%s) No version info records."},
    {11, "(%s) Unable to create temporary file: %s."},
    {12, "Malformed \"%s\" container info record on line %d"},
    {13, "Files are identical"},
    {14, "Trivial merge: \"%s\" is same as base \"%s\"."},
    {15, "Trivial merge: only \"%s\" differs from base \"%s\"."},
    {16, "Copying \"%s\" to output file."},
    {17, "Unable to transfer a file: %s.\n"},
    {18, "Unable to store new version due to unavailable cleartext."},
};
// Position 6 is the one placeholder left in this table, and its id is 1 + 6 * 24 / 18 = 9. The ids
// skip each multiple of four: 1, 2, 3, 5, 6, 7, 9 and so on up to 25. Of the quoted texts only the
// one at position 17 ends with a newline, so whatever prints the others has to supply the line end
// itself. Adding a newline to one of them changes the layout of the output.
VOB_QUOTED_TABLE(_tsop_vob_msg_table_adr, "vob_lib", "vob/tsop", 31, 19, 1, 25, kTsopQuoted)
VOB_PLACEHOLDER_TABLE(_policy_vob_msg_table_adr, "vob_lib", "vob/policy", 74, 15, 1, 15)
constexpr quoted_text kBranchQuoted[] = {
    {12, "Branch \"%s\" of element is not checked out to view \"%s\".\n"},
};
// This range starts at 4, so the offset must be counted when matching an id to a position:
// position 12, the only quoted one, has id 4 + 12 * 44 / 32 = 4 + 16 = 20. Its text takes the
// branch first and the view second; both are strings, so a swapped pair would still compile and
// print a misleading message.
VOB_QUOTED_TABLE(_branch_vob_msg_table_adr, "vob_lib", "vob/branch", 20, 33, 4, 48, kBranchQuoted)
constexpr quoted_text kElemQuoted[] = {
    {0, "More than one branch of element is checked out to view \"%s:%s\"\n"},
    {1, "No branch of element is checked out to view \"%s:%s\".\n"},
    {2, "Branch \"%s\" already has sub-branch \"%s\".\n"},
    {3, "Element already has a branch of type \"%s\" (\"%s\").\n"},
    {4, "Invalid version id: \"%s\".\n"},
    {5, "Ambiguous version id: \"%s\".\n"},
    {6, "More than one version with label of type \"%s\".\n"},
    {8, "Ambiguous branch pathname: \"%s\".\n"},
    {10, "A branch of the element was checked out to a view with pathname\n\"%s:%s\" [uuid %s],\nbut the view at that pathname has been replaced since then.\n"},
    {26, "Can't create branch on lost+found directory element.\n"},
    {29, "Malformed branch pathname: \"%s\".\n"},
};
// The list has holes at 7 and 9 and then jumps to 10, 26 and 29, so positions must not be
// renumbered to look consecutive. Sample ids are 9 for position 6, 12 for position 8 and 1 + 2054
// / 57 = 37 for position 26. The text at position 10 spans three lines and takes three strings,
// the third being the uuid shown in brackets.
VOB_QUOTED_TABLE(_elem_vob_msg_table_adr, "vob_lib", "vob/elem", 22, 58, 1, 80, kElemQuoted)
constexpr quoted_text kHlinkQuoted[] = {
    {0, "Invalid hyperlink identifier: \"%s\"."},
    {5, "<hlink-id not available>"},
    {6, "<object not available>"},
};
// The ids run from 2 to 42. Positions 5 and 6 have ids 2 + 200 / 35 = 7 and 2 + 240 / 35 = 8, and
// position 7 then jumps to 2 + 280 / 35 = 10. The text "<object not available>" also stands in the
// "vob/act" table at position 25. The two are separate messages with their own set and id, so a
// change to one does not reach the other.
VOB_QUOTED_TABLE(_hlink_vob_msg_table_adr, "vob_lib", "vob/hlink", 40, 36, 2, 42, kHlinkQuoted)
constexpr quoted_text kEventQuoted[] = {
    {0, "Invalid event identifier: \"%s\"."},
};
// With two positions the divisor N - 1 is 1, the smallest value for which the spreading formula is
// still used. The ids are therefore 1 and 1 + 1 * 1 / 1 = 2. Position 1 keeps the placeholder.
// Both ids would move if the range were changed, since each of them is an end point.
VOB_QUOTED_TABLE(_event_vob_msg_table_adr, "vob_lib", "vob/event", 19, 2, 1, 2, kEventQuoted)
constexpr quoted_text kTypeQuoted[] = {
    {0, "Type is obsolete: \"%s\"."},
    {9, "Trouble finding the global definition for local type \"%s\"."},
    {10, "Too many global definitions for local type \"%s\"."},
    {18, "INTERNAL ERROR: type_compare_type_data called with unsupported meta-type"},
    {22, "Local type \"%s\" has duplicate hyperlinks to its global definition."},
};
// The step is 30 / 24, or one and a quarter, so every fifth id is left out: 1, 2, 3, 4, 6 and
// onwards. The quoted positions 9, 10, 18 and 22 have ids 12, 13, 23 and 28. The text at position
// 18 takes no argument, while the other four take the name of a type.
VOB_QUOTED_TABLE(_type_vob_msg_table_adr, "vob_lib", "vob/type", 34, 25, 1, 31, kTypeQuoted)
constexpr quoted_text kBrtypeQuoted[] = {
    {7, "Removal of a TQX branch type can only be done via removal of the TQX stream."},
};
// The only text sits at position 7, which is the last one of eight, and so its id is exactly the
// end of the range: 1 + 7 * 15 / 7 = 16. The positions before it get the odd ids 1 to 13. Reducing
// the size to 7 would put the quoted index out of range and the build would fail.
VOB_QUOTED_TABLE(_brtype_vob_msg_table_adr, "vob_lib", "vob/brtype", 21, 8, 1, 16, kBrtypeQuoted)
constexpr quoted_text kNsdirQuoted[] = {
    {2, "Can't modify directory because it is not checked out.\n"},
};
// Position 2 has id 1 + 62 / 25 = 3, so near the start id and position still differ by just one.
// That does not last: position 4 has id 5, but position 5 has id 1 + 155 / 25 = 7. Adding one to a
// position is therefore no substitute for reading the ids array.
VOB_QUOTED_TABLE(_nsdir_vob_msg_table_adr, "vob_lib", "vob/nsdir", 24, 26, 1, 32, kNsdirQuoted)
constexpr quoted_text kReplicaQuoted[] = {
    {5, "Replica has been deleted.\n"},
    {29, "Replaying operation from deleted replica \"%s\""},
    {32, "Importing oplog(s) from a deleted replica \"%s\" is not allowed.\n"},
};
// The quoted positions 5, 29 and 32 have ids 6, 33 and 36. The first text, "Replica has been
// deleted.", appears again in the "vob/acc" table at position 34 under id 48, and both copies need
// the same edit if the wording is to stay uniform. The text at position 29 has no newline, unlike
// its two neighbours in the list.
VOB_QUOTED_TABLE(_replica_vob_msg_table_adr, "vob_lib", "vob/replica", 49, 36, 1, 40, kReplicaQuoted)
constexpr quoted_text kLbtypeQuoted[] = {
    {10, "Label type \"%s\" is of type modmaster and mastered by a remote replica."},
};
// The quoted position 10 is the last of eleven, so it takes the upper end of the range, id 15. The
// others are placeholders with ids 1, 2, 3, 5, 6, 8, 9, 10, 12 and 13. If the table grows,
// position 10 is no longer the last one and its id changes unless the range is chosen to match: 12
// positions over 1 to 16 would give it 1 + 150 / 11 = 14.
VOB_QUOTED_TABLE(_lbtype_vob_msg_table_adr, "vob_lib", "vob/lbtype", 37, 11, 1, 15, kLbtypeQuoted)
constexpr quoted_text kActQuoted[] = {
    {5, "Can't assign role \"%s\" because it has no mapping.\n"},
    {6, "Assigned user \"%s\" does not have assigned role \"%s\".\n"},
    {16, "Unable to fetch activity process definition from VOB \"%s\".\n"},
    {25, "<object not available>"},
    {41, "Activity \"%s\" has remaining child activities.\n"},
    {60, "Unable to set work for activity \"%s\": no user has been assigned.\n"},
    {61, "Unable to set work for activity \"%s\": \"%s\" is not an assigned user.\n"},
    {62, "Unable to set work for activity \"%s\": activity must be in active state (current state is \"%s\").\n"},
    {63, "Unable to set work for activity \"%s\": Parent activity \"%s\" must be in active state (current state is \"%s\").\n"},
};
// Positions 60 to 63 all report that work could not be set, but they are not interchangeable,
// since they take one, two, two and three strings. Their ids are 68, 69, 70 and 71. Early in the
// table the distance is smaller: position 5 has id 1 + 520 / 93 = 6. The text at position 63 names
// the activity, its parent and the parent's state, in that order.
VOB_QUOTED_TABLE(_act_vob_msg_table_adr, "vob_lib", "vob/act", 54, 94, 1, 105, kActQuoted)
constexpr quoted_text kEltypeQuoted[] = {
    {1, "Attribute of type \"%s\" is not allowed on element of type \"%s\"."},
};
// Position 0 is still a placeholder although position 1 has a text, so the list rightly starts at
// 1. Its id is 1 + 38 / 35 = 2. Position and id keep a distance of one up to position 11 with id
// 12; position 12 then has id 1 + 456 / 35 = 14. The text takes the attribute type first and the
// element type second.
VOB_QUOTED_TABLE(_eltype_vob_msg_table_adr, "vob_lib", "vob/eltype", 30, 36, 1, 39, kEltypeQuoted)
constexpr quoted_text kQueryQuoted[] = {
    {0, "Invalid query: \"%s\"\n"},
    {1, "Query selects more than one version of element: \"%s\".\n"},
    {2, "Syntax error in query (near character %d).\n"},
    {3, "Unrecognized operator: \"%s\".\n"},
    {4, "Too many arguments to operator \"%s\".\n"},
    {7, "%s=\"%s\""},
    {8, "%s=%d"},
    {9, "Not enough arguments to operator \"%s\".\n"},
    {11, "The 'needs_merge' predicate is obsolete; use 'findmerge' command instead.\n"},
};
// As many positions as ids, 12 over 1 to 12, makes the formula collapse to position plus one, so
// there are no holes. Positions 5, 6 and 10 remain placeholders. The texts at 7 and 8 are bare
// fragments with no newline, the first for a string value and the second for an integer, so the
// type of the value decides which one fits.
VOB_QUOTED_TABLE(_query_vob_msg_table_adr, "vob_lib", "vob/query", 38, 12, 1, 12, kQueryQuoted)
constexpr quoted_text kOplogQuoted[] = {
    {17, "Gap in oplog entries may indicate missing oplog entries.\n"},
    {22, "Can not find oplog from replica \"%s\" with id %lu\n"},
    {23, "First oplog entry from replica \"%s\" is %lu\n"},
    {24, "(dbid: %lu)"},
    {25, "Can not store a _new_ oplog entry during replay.\nNew operation is \"%s\".\n"},
};
// Positions 17, 22, 23, 24 and 25 have ids 21, 27, 28, 29 and 30; the last position, 26, has id
// 32, which leaves 31 unused. The numbers in the texts at 22 to 24 are formatted with %lu and so
// need an unsigned long argument. On platforms where long is wider than int, a plain int there has
// to be converted first.
VOB_QUOTED_TABLE(_oplog_vob_msg_table_adr, "vob_lib", "vob/oplog", 50, 27, 1, 32, kOplogQuoted)
constexpr quoted_text kProcdefQuoted[] = {
    {2, "Unable to fetch process definition in process VOB \"%s\""},
    {13, "Unable to free storage for process definition from VOB \"%s\""},
    {24, "Unable to resolve state OID \"%s\" in  VOB \"%s\""},
    {30, "There is no process definition associated with the specified version"},
    {59, "Unable to resolve state dbid \"0x%x\" in  VOB \"%s\""},
};
// Here 88 positions cover ids 1 to 88, so each id is the position plus one; position 59, for
// example, has id 60. Only five positions are quoted. The dbid in the text at 59 is printed with
// %x after a literal 0x and therefore takes an unsigned int, whereas the state at position 24 is
// passed as a string.
VOB_QUOTED_TABLE(_procdef_vob_msg_table_adr, "vob_lib", "vob/procdef", 64, 88, 1, 88, kProcdefQuoted)
constexpr quoted_text kAdmQuoted[] = {
    {17, "Problem starting admind for host %s\n"},
    {18, "See hubd_log or admin_log on host %s\n"},
    {19, "Entering: %s\n"},
};
// Unlike its neighbours this table belongs to the library "adm_lib", and its subsystem has no
// "vob/" prefix. Its ids are sparse, with steps of two or three: position 1 has id 1 + 220 / 76 =
// 3, and the quoted positions 17, 18 and 19 have ids 50, 53 and 56. It must stay above the #undef
// lines, because the macro it uses does not exist after them.
VOB_QUOTED_TABLE(_adm_adm_msg_table_adr, "adm_lib", "adm", 1, 77, 1, 221, kAdmQuoted)

#undef VOB_QUOTED_TABLE
#undef VOB_PLACEHOLDER_TABLE
#undef VOB_TABLE_STORE

// "vob/acc": the access checks' texts, by index.
constexpr imsg_msg_def kAccDefs[] = {
    {1, "No permission to perform operation \"%s\".\n"},  // 0
    {2, "Must be one of: "},  // 1
    {3, "member of element group"},  // 2
    {5, "element owner"},  // 3
    {6, "object owner"},  // 4
    {7, "object creator"},  // 5
    {9, "VOB owner"},  // 6
    {10, "root"},  // 7
    {12, "Lock on %s prevents operation \"%s\".\n"},  // 8
    {13, "Lock on %s \"%s\" prevents operation \"%s\".\n"},  // 9
    {14, "Lock (obsolete) on %s prevents operation \"%s\".\n"},  // 10
    {16, "Lock (obsolete) on %s \"%s\" prevents operation \"%s\".\n"},  // 11
    {17, "Object locked except for users:%s.\n"},  // 12
    {18, "Must be a member of new group.\n"},  // 13
    {20, "modify vob"},  // 14
    {21, "member of object group"},  // 15
    {23, "No permission to update VOB with artificial identity and date.\n"},  // 16
    {24, "Permissions are more restricted because of set-ID on element.\n"},  // 17
    {25, "Unable to perform operation \"%s\" in replica \"%s\" of VOB \"%s\".\n"},  // 18
    {27, "user associated with event"},  // 19
    {28, "Master replica of %s is \"%s\".\n"},  // 20
    {30, "Master replica of %s \"%s\" is \"%s\".\n"},  // 21
    {31, "member of Korvel group"},  // 22
    {32, "A type cannot be made directly into a local instance.\n"},  // 23
    {34, "Operation \"%s\" not allowed on the local instance of a global %s.\n"},  // 24
    {35, "Operation \"%s\" not allowed on the global definition of %s.\n"},  // 25
    {36, "Lock on global %s \"%s\" (in VOB %s) prevents operation \"%s\".\n"},  // 26
    {38, "Lock (obsolete) on global %s (in VOB %s) prevents operation \"%s\".\n"},  // 27
    {39, "Lock (obsolete) on global %s \"%s\" (in VOB %s) prevents operation \"%s\".\n"},  // 28
    {41, "Lock on global %s (in VOB %s) prevents operation \"%s\".\n"},  // 29
    {42, "Can't perform operation \"%s\" on a predefined %s.\n"},  // 30
    {43, "No permission to override process execution\n"},  // 31
    {45, "No permission to override process execution in VOB \"%s\"\n"},  // 32
    {46, "Must be root\n"},  // 33
    {48, "Replica has been deleted.\n"},  // 34
    {49, "Can't change to a group (%s) that is not in the VOB's group list.\n"},  // 35
    {50, "Can't create object with group (%s) that is not in the VOB's group list.\n"},  // 36
    {52, "Restore replica lock prevents operation \"%s\".\n"},  // 37
    {53, "member of Administrators group"},  // 38
    {54, "Only VOB owner or privileged user may remove a version labeled with an instance of a locked type.\n"},  // 39
    {56, "VOB does not allow modification by remote VOB owner.\n"},  // 40
    {57, "root on server"},  // 41
    {59, "Cannot determine calling user's identity.\n"},  // 42
    {60, "ACL on \"%s\" kind does not grant you \"%s\" permission.\n"},  // 43
    {61, "You do not have permission to perform this operation.\n\n"},  // 44
    {63, "This mtype is not access controlled by an ACL.\n"},  // 45
    {64, "VOB ACL recovery is enabled. You have full access to elements, policies and rolemaps.\n"},  // 46
    {66, "ACL on \"%s\" kind (rolemap: \"%s\") does not grant you \"%s\" permission.\n"},  // 47
};
// These rows carry their ids explicitly, so adding a row does not recompute the others, as it
// would in the generated tables. Position and id still differ: index 8 holds id 12. The list mixes
// whole sentences that end with a newline and short fragments such as "VOB owner" that do not.
// "Must be one of: " keeps its trailing space so that a fragment can follow it directly. The table
// object stays private to this source file and is reached through its accessor at the end.
IMSG_DEFINE_TABLE(kAccTable, "vob_lib", "vob/acc", 46, kAccDefs);
// Stops the build when a row is added or lost, since either would shift the index of all rows
// after it. It compares the number of rows, 48, and not the highest id, which is 66. Two swapped
// rows or a wrong id pass unnoticed, so the index comments beside the rows have to be kept right
// by hand. A deliberate addition belongs at the end, together with a new count here.
static_assert(sizeof kAccDefs / sizeof kAccDefs[0] == 48);

// "vob/utl": the texts of the name tables, by index (ids 1 to 1375).
constexpr imsg_msg_def kUtlDefs[] = {
    {1, "**null meta type**"},  // 0
    {2, "versioned object base"},  // 1
    {3, "directory element"},  // 2
    {4, "tree element"},  // 3
    {5, "file element"},  // 4
    {7, "symbolic link"},  // 5
    {8, "version"},  // 6
    {9, "directory version"},  // 7
    {10, "derived object version"},  // 8
    {11, "derived object"},  // 9
    {13, "hyperlink"},  // 10
    {14, "branch"},  // 11
    {15, "pool"},  // 12
    {16, "element type"},  // 13
    {18, "branch type"},  // 14
    {19, "attribute type"},  // 15
    {20, "hyperlink type"},  // 16
    {21, "trigger type"},  // 17
    {22, "label type"},  // 18
    {24, "view private object"},  // 19
    {25, "**unknown meta type (%ld)**"},  // 20
    {26, "**null event kind**"},  // 21
    {27, "create"},  // 22
    {28, "destroy sub-object of"},  // 23
    {30, "checkout"},  // 24
    {31, "import"},  // 25
    {32, "lock"},  // 26
    {33, "unlock"},  // 27
    {35, "modify"},  // 28
    {36, "modify meta-data"},  // 29
    {37, "**unknown event kind (%ld)**"},  // 30
    {38, "**null pool kind**"},  // 31
    {39, "source pool"},  // 32
    {41, "derived pool"},  // 33
    {42, "cleartext pool"},  // 34
    {43, "**unknown pool kind (%ld)**"},  // 35
    {44, "**null occurs**"},  // 36
    {45, "**unknown occurs value (%ld)**"},  // 37
    {47, "Name \"%s\" already exists.\n"},  // 38
    {48, "Cannot define branch type with the same name as a label type: \"%s\".\n"},  // 39
    {49, "Cannot define label type with the same name as a branch type: \"%s\".\n"},  // 40
    {50, "Name must be specified.\n"},  // 41
    {52, "view private object"},  // 42
    {53, "derived object"},  // 43
    {54, "**null operation kind**"},  // 44
    {55, "MODIFY_TYPE"},  // 45
    {56, "MODIFY_ELEM"},  // 46
    {58, "MODIFY_DATA"},  // 47
    {59, "MODIFY_MD"},  // 48
    {60, "mktype"},  // 49
    {61, "rmtype"},  // 50
    {63, "rntype"},  // 51
    {64, "lock"},  // 52
    {65, "unlock"},  // 53
    {66, "checkout"},  // 54
    {67, "mkelem"},  // 55
    {69, "mkbranch"},  // 56
    {70, "checkin"},  // 57
    {71, "rmelem"},  // 58
    {72, "rmbranch"},  // 59
    {73, "rmver"},  // 60
    {75, "rmname"},  // 61
    {76, "chtype"},  // 62
    {77, "mklabel"},  // 63
    {78, "mkattr"},  // 64
    {80, "mkhlink"},  // 65
    {81, "mktrigger"},  // 66
    {82, "rmlabel"},  // 67
    {83, "rmattr"},  // 68
    {84, "rmhlink"},  // 69
    {86, "rmtrigger"},  // 70
    {87, "**unknown operation kind value (%ld)**"},  // 71
    {88, "**null trigger kind**"},  // 72
    {89, "pre-operation"},  // 73
    {90, "post-operation"},  // 74
    {92, "**unknown trigger kind value (%ld)**"},  // 75
    {93, kNoText},  // 76
    {94, kNoText},  // 77
    {95, kNoText},  // 78
    {97, kNoText},  // 79
    {98, kNoText},  // 80
    {99, kNoText},  // 81
    {100, "uncheckout"},  // 82
    {101, "mkpool"},  // 83
    {103, "chpool"},  // 84
    {104, "protect"},  // 85
    {105, "rmdo"},  // 86
    {106, "lnname"},  // 87
    {108, "mkslink"},  // 88
    {109, "any modify type"},  // 89
    {110, "any modify element"},  // 90
    {111, "any modify data"},  // 91
    {112, "any modify meta-data"},  // 92
    {114, "make type"},  // 93
    {115, "remove type"},  // 94
    {116, "rename type"},  // 95
    {117, "lock"},  // 96
    {118, "unlock"},  // 97
    {120, "checkout"},  // 98
    {121, "make element"},  // 99
    {122, "make branch"},  // 100
    {123, "checkin"},  // 101
    {125, "remove element"},  // 102
    {126, "remove branch"},  // 103
    {127, "remove version"},  // 104
    {128, "remove name"},  // 105
    {129, "change type"},  // 106
    {131, "make label"},  // 107
    {132, "make attribute"},  // 108
    {133, "make hyperlink"},  // 109
    {134, "make trigger"},  // 110
    {135, "remove label"},  // 111
    {137, "remove attribute"},  // 112
    {138, "remove hyperlink"},  // 113
    {139, "remove trigger"},  // 114
    {140, "uncheckout"},  // 115
    {142, "make pool"},  // 116
    {143, "change pool"},  // 117
    {144, "protect"},  // 118
    {145, "remove derived object"},  // 119
    {146, "add name"},  // 120
    {148, "make symbolic link"},  // 121
    {149, "mkdo"},  // 122
    {150, "modtype"},  // 123
    {151, "modpool"},  // 124
    {152, "rmvob"},  // 125
    {154, "rnpool"},  // 126
    {155, "make derived object"},  // 127
    {156, "modify type"},  // 128
    {157, "modify pool"},  // 129
    {159, "remove vob"},  // 130
    {160, "rename pool"},  // 131
    {161, kNoText},  // 132
    {162, kNoText},  // 133
    {163, kNoText},  // 134
    {165, kNoText},  // 135
    {166, kNoText},  // 136
    {167, kNoText},  // 137
    {168, "rmpool"},  // 138
    {170, "remove pool"},  // 139
    {171, "one version per element"},  // 140
    {172, "one version per branch"},  // 141
    {173, "one per version"},  // 142
    {174, kNoText},  // 143
    {176, kNoText},  // 144
    {177, kNoText},  // 145
    {178, kNoText},  // 146
    {179, kNoText},  // 147
    {180, "%s %s"},  // 148
    {182, "%s %s"},  // 149
    {183, "destroy type in %s"},  // 150
    {184, "rename %s"},  // 151
    {185, "destroy element in %s"},  // 152
    {187, "destroy sub-branch of %s"},  // 153
    {188, "destroy version on %s"},  // 154
    {189, "remove name from %s"},  // 155
    {190, "change type of %s"},  // 156
    {191, "make label on %s"},  // 157
    {193, "make label \"%s\" on %s"},  // 158
    {194, "make attribute on %s"},  // 159
    {195, "make attribute \"%s\" on %s"},  // 160
    {196, "make hyperlink on %s"},  // 161
    {197, "make hyperlink \"%s\" on %s"},  // 162
    {199, "make trigger on %s"},  // 163
    {200, "make trigger \"%s\" on %s"},  // 164
    {201, "remove label from %s"},  // 165
    {202, "remove label \"%s\" from %s"},  // 166
    {204, "remove attribute from %s"},  // 167
    {205, "remove attribute \"%s\" from %s"},  // 168
    {206, "remove hyperlink from %s"},  // 169
    {207, "remove hyperlink \"%s\" from %s"},  // 170
    {208, "remove trigger from %s"},  // 171
    {210, "remove trigger \"%s\" from %s"},  // 172
    {211, "change pool of %s"},  // 173
    {212, "add name to %s"},  // 174
    {213, "modify %s"},  // 175
    {215, "reserve checkout of %s"},  // 176
    {216, "destroy pool in %s"},  // 177
    {217, "destroy hyperlink in %s"},  // 178
    {218, "destroy data of %s"},  // 179
    {219, "reserve"},  // 180
    {221, "unreserve"},  // 181
    {222, "reserve checkout"},  // 182
    {223, "unreserve checkout"},  // 183
    {224, "unreserve checkout of %s"},  // 184
    {225, "mkvob"},  // 185
    {227, "reformatvob"},  // 186
    {228, "reformat vob"},  // 187
    {229, "reformat %s"},  // 188
    {230, "make vob"},  // 189
    {232, "change type to \"%s\" of %s"},  // 190
    {233, "change pool to \"%s\" of %s"},  // 191
    {234, "destroy hyperlink \"%s\" in %s"},  // 192
    {235, "destroy sub-branch \"%s\" of %s"},  // 193
    {236, kNoText},  // 194
    {238, kNoText},  // 195
    {239, kNoText},  // 196
    {240, kNoText},  // 197
    {241, kNoText},  // 198
    {242, "Name too long (maximum %d): \"%s\".\n"},  // 199
    {244, "view private object"},  // 200
    {245, "unknown item"},  // 201
    {246, "VOB database"},  // 202
    {247, "cleartext pool storage"},  // 203
    {249, "derived object pool storage"},  // 204
    {250, "source pool storage"},  // 205
    {251, "cleartext pool"},  // 206
    {252, "derived object pool"},  // 207
    {253, "source pool"},  // 208
    {255, "VOB identifier"},  // 209
    {256, "old VOB database"},  // 210
    {257, "**unknown VOB storage item (%ld)**"},  // 211
    {258, "reformatting VOB database"},  // 212
    {259, "dumped database files"},  // 213
    {261, "dumping database files"},  // 214
    {262, "rmbrtype"},  // 215
    {263, "rmeltype"},  // 216
    {264, "rmhltype"},  // 217
    {266, "rmlbtype"},  // 218
    {267, "rmrptype"},  // 219
    {268, "export synchronization"},  // 220
    {269, "mkelem"},  // 221
    {270, "mkbranch"},  // 222
    {272, "mklabel"},  // 223
    {273, "rmlabel"},  // 224
    {274, "checkout"},  // 225
    {275, "lnname"},  // 226
    {277, "rmname"},  // 227
    {278, "checkin"},  // 228
    {279, "checkin_do"},  // 229
    {280, "mkrptype"},  // 230
    {281, "mkreplica"},  // 231
    {283, "modrptype"},  // 232
    {284, "modreplica"},  // 233
    {285, "rmreplica"},  // 234
    {286, "mkattype"},  // 235
    {287, "modattype"},  // 236
    {289, "chtype_branch"},  // 237
    {290, "uncheckout"},  // 238
    {291, "reserve"},  // 239
    {292, "unreserve"},  // 240
    {294, "mkbrtype"},  // 241
    {295, "modbrtype"},  // 242
    {296, "chtype_elem"},  // 243
    {297, "mkeltype"},  // 244
    {298, "modeltype"},  // 245
    {300, "mkslink"},  // 246
    {301, "mkhltype"},  // 247
    {302, "modhltype"},  // 248
    {303, "mkattr"},  // 249
    {304, "rmattr"},  // 250
    {306, "protect"},  // 251
    {307, "lock"},  // 252
    {308, "unlock"},  // 253
    {309, "rmelem"},  // 254
    {311, "rmbranch"},  // 255
    {312, "rmver"},  // 256
    {313, "mkhlink"},  // 257
    {314, "rmhlink"},  // 258
    {315, "rmall_of_attype"},  // 259
    {317, "rmall_of_brtype"},  // 260
    {318, "rmall_of_eltype"},  // 261
    {319, "rmall_of_hltype"},  // 262
    {320, "rmall_of_lbtype"},  // 263
    {322, "rmall_of_rptype"},  // 264
    {323, "import synchronization"},  // 265
    {324, "**unknown oplog op value (%ld)**"},  // 266
    {325, "change master"},  // 267
    {326, "chmaster"},  // 268
    {328, "chreplica"},  // 269
    {329, "modify replica"},  // 270
    {330, "rnreplica"},  // 271
    {331, "replica type"},  // 272
    {332, "replica"},  // 273
    {334, "mkreplica"},  // 274
    {335, "rnreplica"},  // 275
    {336, "rmreplica"},  // 276
    {337, "chmaster"},  // 277
    {339, "make replica"},  // 278
    {340, "rename replica"},  // 279
    {341, "remove replica"},  // 280
    {342, "**null oplog op**"},  // 281
    {343, "mklbtype"},  // 282
    {345, "modlbtype"},  // 283
    {346, "rntype"},  // 284
    {347, "rmattype"},  // 285
    {348, "replica identifier"},  // 286
    {349, "chevent"},  // 287
    {351, "exportsync"},  // 288
    {352, "importsync"},  // 289
    {353, "change event"},  // 290
    {354, kNoText},  // 291
    {356, kNoText},  // 292
    {357, "VOB database logs"},  // 293
    {358, "Invalid name: \"%s\".\n"},  // 294
    {359, kNoText},  // 295
    {360, "VOB server lock file"},  // 296
    {362, "administration lock file"},  // 297
    {363, kNoText},  // 298
    {364, "VOB scrubber parameters file"},  // 299
    {365, "To avoid name conflict, generated name \"%s\" for %s object.\n"},  // 300
    {366, "restorereplica"},  // 301
    {368, "restore replica"},  // 302
    {369, "restorereplica"},  // 303
    {370, "ackrestorereplica"},  // 304
    {371, "chepoch"},  // 305
    {373, "change epoch"},  // 306
    {374, kNoText},  // 307
    {375, kNoText},  // 308
    {376, "destroy replica in %s"},  // 309
    {377, "change master of %s"},  // 310
    {379, "change master to \"%s\" of %s"},  // 311
    {380, "export sync to %s"},  // 312
    {381, "export sync from replica \"%s\" to %s"},  // 313
    {382, "import sync to %s"},  // 314
    {384, "import sync from replica \"%s\" to %s"},  // 315
    {385, "change epoch of %s"},  // 316
    {386, "restore %s"},  // 317
    {387, kNoText},  // 318
    {388, "**null object selector kind**"},  // 319
    {390, "oid"},  // 320
    {391, "dbid"},  // 321
    {392, "vob"},  // 322
    {393, "hlink"},  // 323
    {394, "pool"},  // 324
    {396, "attype"},  // 325
    {397, "brtype"},  // 326
    {398, "eltype"},  // 327
    {399, "hltype"},  // 328
    {401, "lbtype"},  // 329
    {402, "rptype"},  // 330
    {403, "trtype"},  // 331
    {404, "replica"},  // 332
    {405, "**unknown object selector kind (%ld)**"},  // 333
    {407, "login"},  // 334
    {408, "**null namegen rule**"},  // 335
    {409, "name always generated"},  // 336
    {410, "name always supplied by user"},  // 337
    {411, "name generated if no user-supplied name"},  // 338
    {413, "**unknown namegen rule value (%ld)**"},  // 339
    {414, "rename"},  // 340
    {415, kNoText},  // 341
    {416, "%s (V2)"},  // 342
    {418, "activity type"},  // 343
    {419, "activity"},  // 344
    {420, "state type"},  // 345
    {421, "state"},  // 346
    {422, "role"},  // 347
    {424, "user"},  // 348
    {425, kNoText},  // 349
    {426, "actype"},  // 350
    {427, "activity"},  // 351
    {429, "sttype"},  // 352
    {430, "state"},  // 353
    {431, "role"},  // 354
    {432, "user"},  // 355
    {433, "checkpoint"},  // 356
    {435, "mkactivity"},  // 357
    {436, "mkstate"},  // 358
    {437, "mkrole"},  // 359
    {438, "mkuser"},  // 360
    {439, "mkcheckpoint"},  // 361
    {441, "make activity"},  // 362
    {442, "make state"},  // 363
    {443, "make role"},  // 364
    {444, "make user"},  // 365
    {446, "make checkpoint"},  // 366
    {447, "mkactype"},  // 367
    {448, "modactype"},  // 368
    {449, "rmactype"},  // 369
    {450, "mkactivity"},  // 370
    {452, kNoText},  // 371
    {453, "set work for %s"},  // 372
    {454, "guard"},  // 373
    {455, "unguard"},  // 374
    {456, "set guardian"},  // 375
    {458, "remove guardian"},  // 376
    {459, "Malformed manager id string '%s'.\n"},  // 377
    {460, "No match found for manager id '%s'.\n"},  // 378
    {461, "Unable to map manager id to manager name.\n"},  // 379
    {463, "The new type manager name '%s''s manager id ('%s') conflicts with the existing manager '%s'.\n"},  // 380
    {464, "The new type manager is now known as '%s'.\n"},  // 381
    {465, "Subsequent type manager operations for this manager WILL fail until you install a type manager with this name.\n"},  // 382
    {466, "Pick a new name for this new manager and try again.\n"},  // 383
    {467, "rmslink"},  // 384
    {469, "remove symbolic link"},  // 385
    {470, "destroy symbolic link in %s"},  // 386
    {471, "rmslink"},  // 387
    {472, "null_pool_kind"},  // 388
    {473, "source"},  // 389
    {475, "derived"},  // 390
    {476, "cleartext"},  // 391
    {477, "unknown_pool_kind_%d"},  // 392
    {478, "restore complete"},  // 393
    {480, "chactivity"},  // 394
    {481, "change activity"},  // 395
    {482, "modactivity"},  // 396
    {483, "domain"},  // 397
    {484, "domain"},  // 398
    {486, "mkdomain"},  // 399
    {487, "make domain"},  // 400
    {488, "mkdomain"},  // 401
    {489, "rename"},  // 402
    {491, "moddomain"},  // 403
    {492, "modify domain"},  // 404
    {493, "moddomain"},  // 405
    {494, "mkrole"},  // 406
    {495, "rename"},  // 407
    {497, "mkstate"},  // 408
    {498, "mksttype"},  // 409
    {499, "rmsttype"},  // 410
    {500, "modsttype"},  // 411
    {501, "mkuser"},  // 412
    {503, "setwork"},  // 413
    {504, "set work"},  // 414
    {505, "setwork"},  // 415
    {506, "<no-tag-in-region>"},  // 416
    {508, "Attempt to get host's network region failed: %s.\n"},  // 417
    {509, "Unable to determine view uuid for view tag \"%s\"\n"},  // 418
    {510, "Unable to determine registry region - %s\n"},  // 419
    {511, "chevent"},  // 420
    {512, "**null property**"},  // 421
    {514, "actual_end"},  // 422
    {515, "actual_start"},  // 423
    {516, "assigned_role"},  // 424
    {517, "assigned_users"},  // 425
    {518, "children"},  // 426
    {520, "name"},  // 427
    {521, "parent"},  // 428
    {522, "planned_effort"},  // 429
    {523, "planned_end"},  // 430
    {525, "planned_start"},  // 431
    {526, "process"},  // 432
    {527, "state"},  // 433
    {528, "title"},  // 434
    {529, "type"},  // 435
    {531, "**unknown property (%ld)**"},  // 436
    {532, "chtype_activity"},  // 437
    {533, "domain_id"},  // 438
    {534, "email"},  // 439
    {536, "fullname"},  // 440
    {537, "login_name"},  // 441
    {538, "mvactivity"},  // 442
    {539, "move activity"},  // 443
    {540, "mvactivity"},  // 444
    {542, "move %s"},  // 445
    {543, "reconstruct"},  // 446
    {544, "reconstruct"},  // 447
    {545, "relocate"},  // 448
    {546, "relocate"},  // 449
    {548, "basic"},  // 450
    {549, "perl"},  // 451
    {550, "preop"},  // 452
    {551, "postop_ok"},  // 453
    {553, "postop_fail"},  // 454
    {554, "any"},  // 455
    {555, "type"},  // 456
    {556, "version"},  // 457
    {557, "element"},  // 458
    {559, "typed_obj"},  // 459
    {560, "pvob_obj"},  // 460
    {561, "all"},  // 461
    {562, "create"},  // 462
    {563, "remove"},  // 463
    {565, "modify"},  // 464
    {566, "checkin"},  // 465
    {567, "checkout"},  // 466
    {568, "mklabel"},  // 467
    {570, "%%op_arg(%%pvar,%s)"},  // 468
    {571, "%%op_arg(%%property,%s)"},  // 469
    {572, "this VOB (ordinary type)"},  // 470
    {573, "as is"},  // 471
    {574, "global"},  // 472
    {576, "this VOB (local copy of global type)"},  // 473
    {577, "**unknown globalness value (%ld)**"},  // 474
    {578, "modcheckpoint"},  // 475
    {579, "modify checkpoint"},  // 476
    {580, "mkcheckpoint"},  // 477
    {582, "modcheckpoint"},  // 478
    {583, kNoText},  // 479
    {584, kNoText},  // 480
    {585, kNoText},  // 481
    {587, kNoText},  // 482
    {588, kNoText},  // 483
    {589, "%s (V3BL4)"},  // 484
    {590, kNoText},  // 485
    {591, "dtsm"},  // 486
    {593, "none"},  // 487
    {594, "setpvar"},  // 488
    {595, "OK"},  // 489
    {596, "access denied"},  // 490
    {598, "root of activity hierarchy"},  // 491
    {599, "activity for which no process rules applied"},  // 492
    {600, "activity already encountered"},  // 493
    {601, "operation match failed"},  // 494
    {602, "item match failed"},  // 495
    {604, "state match failed"},  // 496
    {605, "user match failed"},  // 497
    {606, "invalid role map"},  // 498
    {607, "invalid when-applies clause type"},  // 499
    {608, "invalid item filter expression"},  // 500
    {610, "invalid item filter operator"},  // 501
    {611, "invalid item filter component"},  // 502
    {612, "invalid state filter type"},  // 503
    {613, "invalid user filter type"},  // 504
    {615, "invalid process variable variable reference in item filter"},  // 505
    {616, kNoText},  // 506
    {617, kNoText},  // 507
    {618, "transition"},  // 508
    {619, "jump"},  // 509
    {621, "**null procdef op**"},  // 510
    {622, "unknown_procdef_op_%d"},  // 511
    {623, "setwork"},  // 512
    {624, "do_not_level"},  // 513
    {625, "high"},  // 514
    {627, "higher"},  // 515
    {628, "highest"},  // 516
    {629, "medium"},  // 517
    {630, "none"},  // 518
    {632, "low"},  // 519
    {633, "lower"},  // 520
    {634, "lowest"},  // 521
    {635, "very_low"},  // 522
    {636, "very_high"},  // 523
    {638, "unknown_priority_value_%d"},  // 524
    {639, kNoText},  // 525
    {640, "setpvar"},  // 526
    {641, "store_procdef"},  // 527
    {643, "setpvar"},  // 528
    {644, "set process variable"},  // 529
    {645, "set process variable on %s"},  // 530
    {646, "associate process definition with %s"},  // 531
    {647, "store_procdef"},  // 532
    {649, "store process definition"},  // 533
    {650, "rmactivity"},  // 534
    {651, "rmcheckpoint"},  // 535
    {652, "remove activity"},  // 536
    {653, "remove checkpoint"},  // 537
    {655, "rmactivity"},  // 538
    {656, "rmcheckpoint"},  // 539
    {657, "destroy activity in %s"},  // 540
    {658, "destroy activity \"%s\" in %s"},  // 541
    {660, "destroy checkpoint in %s"},  // 542
    {661, "destroy checkpoint \"%s\" in %s"},  // 543
    {662, kNoText},  // 544
    {663, "config_spec"},  // 545
    {664, "priority"},  // 546
    {666, "view"},  // 547
    {667, "modactivity_state"},  // 548
    {668, "modactivity_process"},  // 549
    {669, "procdef instance mismatch"},  // 550
    {670, "child level match failed"},  // 551
    {672, "invalid child level type"},  // 552
    {673, "unknown_process_app_status_%d"},  // 553
    {674, "actual_effort"},  // 554
    {675, "versions"},  // 555
    {677, "VOB server configuration file"},  // 556
    {678, "%%op_arg(%%from_state,%s)"},  // 557
    {679, "%%op_arg(%%to_state,%s)"},  // 558
    {680, "%%op_ag(%%from_sttype,%s)"},  // 559
    {681, "%%op_arg(%%to_sttype,%s)"},  // 560
    {683, "** null %%condition item type **"},  // 561
    {684, "** unknown %%condition item type **"},  // 562
    {685, "delem"},  // 563
    {686, "felem"},  // 564
    {688, "dver"},  // 565
    {689, "fver"},  // 566
    {690, "dover"},  // 567
    {691, "do"},  // 568
    {692, "branch"},  // 569
    {694, kNoText},  // 570
    {695, "moduser"},  // 571
    {696, "modify user"},  // 572
    {697, "moduser"},  // 573
    {698, "lock"},  // 574
    {700, "unlock"},  // 575
    {701, "rmlabel"},  // 576
    {702, "mkattr"},  // 577
    {703, "rmattr"},  // 578
    {705, "mktrigger"},  // 579
    {706, "rmtrigger"},  // 580
    {707, "protect"},  // 581
    {708, kNoText},  // 582
    {709, "reserve"},  // 583
    {711, "unreserve"},  // 584
    {712, "chpool"},  // 585
    {713, "slink"},  // 586
    {714, "uncheckout"},  // 587
    {715, kNoText},  // 588
    {717, "unsetwork"},  // 589
    {718, "unset work"},  // 590
    {719, "unsetwork"},  // 591
    {720, kNoText},  // 592
    {722, kNoText},  // 593
    {723, kNoText},  // 594
    {724, "view db object"},  // 595
    {725, kNoText},  // 596
    {726, "mkview"},  // 597
    {728, "rmview"},  // 598
    {729, "make view"},  // 599
    {730, "remove view"},  // 600
    {731, "add_child"},  // 601
    {732, "move"},  // 602
    {734, "unsetwork"},  // 603
    {735, "modview"},  // 604
    {736, "modify view"},  // 605
    {737, "destroy view db in %s"},  // 606
    {739, "rmdomain"},  // 607
    {740, "rmuser"},  // 608
    {741, "remove domain"},  // 609
    {742, "remove user"},  // 610
    {743, "destroy domain in %s"},  // 611
    {745, "destroy domain \"%s\" in %s"},  // 612
    {746, "destroy user in %s"},  // 613
    {747, "destroy user \"%s\" in %s"},  // 614
    {748, "rmdomain"},  // 615
    {750, "rmuser"},  // 616
    {751, "%%control_object(%s:%s)"},  // 617
    {752, "rmrole"},  // 618
    {753, "rmstate"},  // 619
    {754, "remove role"},  // 620
    {756, "remove state"},  // 621
    {757, "destroy role in %s"},  // 622
    {758, "destroy role \"%s\" in %s"},  // 623
    {759, "destroy state in %s"},  // 624
    {760, "destroy state \"%s\" in %s"},  // 625
    {762, "rmrole"},  // 626
    {763, "rmstate"},  // 627
    {764, "invalid this-object type"},  // 628
    {765, "unknown_mtype_class_str_%d"},  // 629
    {767, "null"},  // 630
    {768, "%%misc(%s)"},  // 631
    {769, "%%invoked_by_process()"},  // 632
    {770, "**null trigger action kind**"},  // 633
    {771, "execute"},  // 634
    {773, "make label"},  // 635
    {774, "make attribute"},  // 636
    {775, "make hyperlink"},  // 637
    {776, "**unknown trigger action kind value (%ld)**"},  // 638
    {777, "**null master kind**"},  // 639
    {779, "shared"},  // 640
    {780, "unshared"},  // 641
    {781, "**unknown master kind value (%ld)**"},  // 642
    {782, "unset work for %s"},  // 643
    {784, kNoText},  // 644
    {785, kNoText},  // 645
    {786, kNoText},  // 646
    {787, kNoText},  // 647
    {788, kNoText},  // 648
    {790, kNoText},  // 649
    {791, kNoText},  // 650
    {792, kNoText},  // 651
    {793, kNoText},  // 652
    {795, kNoText},  // 653
    {796, kNoText},  // 654
    {797, kNoText},  // 655
    {798, kNoText},  // 656
    {799, "execute (Unix only)"},  // 657
    {801, "execute (Windows only)"},  // 658
    {802, kNoText},  // 659
    {803, kNoText},  // 660
    {804, kNoText},  // 661
    {805, "modactivity_cset_modcnt"},  // 662
    {807, "VOB group identity file"},  // 663
    {808, "VOB identity file"},  // 664
    {809, kNoText},  // 665
    {810, "setup log"},  // 666
    {812, kNoText},  // 667
    {813, kNoText},  // 668
    {814, kNoText},  // 669
    {815, kNoText},  // 670
    {816, kNoText},  // 671
    {818, kNoText},  // 672
    {819, kNoText},  // 673
    {820, kNoText},  // 674
    {821, kNoText},  // 675
    {822, kNoText},  // 676
    {824, "master"},  // 677
    {825, "derived object"},  // 678
    {826, "folder"},  // 679
    {827, "project"},  // 680
    {829, "stream"},  // 681
    {830, "anyactivity"},  // 682
    {831, kNoText},  // 683
    {832, "administration data"},  // 684
    {833, "vob space data"},  // 685
    {835, "do space data"},  // 686
    {836, "Definition of %s \"%s\" in %s would eclipse "},  // 687
    {837, "global definition of %s \"%s\" in %s.\n"},  // 688
    {838, "Definition of %s \"%s\" in %s would conflict "},  // 689
    {839, "with global definition of %s \"%s\" in %s.\n"},  // 690
    {841, "Definition of %s \"%s\" in %s would be eclipsed by definition(s):\n"},  // 691
    {842, "\t%s \"%s\" in %s\n"},  // 692
    {843, kNoText},  // 693
    {844, kNoText},  // 694
    {846, kNoText},  // 695
    {847, kNoText},  // 696
    {848, kNoText},  // 697
    {849, kNoText},  // 698
    {850, kNoText},  // 699
    {852, kNoText},  // 700
    {853, kNoText},  // 701
    {854, kNoText},  // 702
    {855, kNoText},  // 703
    {857, kNoText},  // 704
    {858, kNoText},  // 705
    {859, "modactivity_cset_list"},  // 706
    {860, "raise_family_feature_level"},  // 707
    {861, "raise_replica_feature_level"},  // 708
    {863, "raise family feature level"},  // 709
    {864, "raise replica feature level"},  // 710
    {865, "raise_family_feature_level"},  // 711
    {866, "raise_replica_feature_level"},  // 712
    {867, "raise family feature level"},  // 713
    {869, "raise replica feature level"},  // 714
    {870, "type_scope"},  // 715
    {871, "mkvermap"},  // 716
    {872, "promotevermap"},  // 717
    {874, "importvermap"},  // 718
    {875, "wko"},  // 719
    {876, "replicauuid"},  // 720
    {877, "vobuuid"},  // 721
    {878, "Definition of %s \"%s\" in %s eclipses "},  // 722
    {880, "Definition of %s \"%s\" in %s conflicts "},  // 723
    {881, "Definition of %s \"%s\" in %s is eclipsed by definition(s):\n"},  // 724
    {882, "%s (V3)"},  // 725
    {883, "component"},  // 726
    {884, "baseline"},  // 727
    {886, "DO_kind"},  // 728
    {887, "DO_ref_count"},  // 729
    {888, "locked"},  // 730
    {889, "object_kind"},  // 731
    {891, "pool"},  // 732
    {892, "replica_host"},  // 733
    {893, "replica_name"},  // 734
    {894, "slink_text"},  // 735
    {895, "triggers"},  // 736
    {897, "trigger_kind"},  // 737
    {898, "type_constraint"},  // 738
    {899, "type_mastership"},  // 739
    {900, "vob_replication"},  // 740
    {902, "msdostext_mode"},  // 741
    {903, "reqmaster"},  // 742
    {904, "reqmaster_extra"},  // 743
    {905, "version_predecessor"},  // 744
    {906, "fxadm server ACL data base file"},  // 745
    {908, kNoText},  // 746
    {909, " oid:%s=%-11lu (%s)\n"},  // 747
    {910, kNoText},  // 748
    {911, "Can't perform eclipse checking while transaction in progress.\n"},  // 749
    {912, "set_wk_obj"},  // 750
    {914, kNoText},  // 751
    {915, "auto"},  // 752
    {916, "user"},  // 753
    {917, "never"},  // 754
    {919, "**unknown mergetype value (%ld)**"},  // 755
    {920, "stream"},  // 756
    {921, "istream"},  // 757
    {922, "dstreams"},  // 758
    {923, "crm_record_id"},  // 759
    {925, "folder"},  // 760
    {926, "mod_comps"},  // 761
    {927, "def_rebase_level"},  // 762
    {928, "rec_bls"},  // 763
    {929, "project"},  // 764
    {931, "found_bls"},  // 765
    {932, "views"},  // 766
    {933, "contains_folders"},  // 767
    {934, "contains_projects"},  // 768
    {936, "activities"},  // 769
    {937, "component"},  // 770
    {938, "label_status"},  // 771
    {939, "root_dir"},  // 772
    {940, kNoText},  // 773
    {942, "group"},  // 774
    {943, "owner"},  // 775
    {944, "vermap"},  // 776
    {945, kNoText},  // 777
    {946, kNoText},  // 778
    {948, "mkvermap_labels"},  // 779
    {949, "rmvermap_labels"},  // 780
    {950, "latest_bls"},  // 781
    {951, kNoText},  // 782
    {953, "sibrep"},  // 783
    {954, "deliver_start"},  // 784
    {955, "deliver_complete"},  // 785
    {956, "deliver_cancel"},  // 786
    {957, "rebase_start"},  // 787
    {959, "rebase_complete"},  // 788
    {960, "rebase_cancel"},  // 789
    {961, "mkstream"},  // 790
    {962, "setactivity"},  // 791
    {964, "start deliver"},  // 792
    {965, "complete deliver"},  // 793
    {966, "cancel deliver"},  // 794
    {967, "start rebase"},  // 795
    {968, "complete rebase"},  // 796
    {970, "cancel rebase"},  // 797
    {971, "make stream"},  // 798
    {972, "set activity"},  // 799
    {973, "TQX"},  // 800
    {974, "any TQX"},  // 801
    {976, "mkbl"},  // 802
    {977, "make baseline"},  // 803
    {978, "chstream"},  // 804
    {979, "rmstream"},  // 805
    {981, "chbl"},  // 806
    {982, "rmbl"},  // 807
    {983, "mkproject"},  // 808
    {984, "chproject"},  // 809
    {985, "rmproject"},  // 810
    {987, "mkcomp"},  // 811
    {988, "rmcomp"},  // 812
    {989, "mkfolder"},  // 813
    {990, "chfolder"},  // 814
    {991, "rmfolder"},  // 815
    {993, "setactivity_none"},  // 816
    {994, "change stream"},  // 817
    {995, "remove stream"},  // 818
    {996, "change baseline"},  // 819
    {998, "remove baseline"},  // 820
    {999, "make project"},  // 821
    {1000, "change project"},  // 822
    {1001, "remove project"},  // 823
    {1002, "make component"},  // 824
    {1004, "remove component"},  // 825
    {1005, "make folder"},  // 826
    {1006, "change folder"},  // 827
    {1007, "remove folder"},  // 828
    {1009, "set activity -none"},  // 829
    {1010, "depends_on"},  // 830
    {1011, "depends_on_closure"},  // 831
    {1012, "activity"},  // 832
    {1013, "VOB hostname file"},  // 833
    {1015, kNoText},  // 834
    {1016, "contrib_acts"},  // 835
    {1017, "contrib_bls"},  // 836
    {1018, "def_deliver_tgt"},  // 837
    {1019, "elem_set_crde"},  // 838
    {1021, "rep_connectivity"},  // 839
    {1022, "modactivity"},  // 840
    {1023, kNoText},  // 841
    {1024, kNoText},  // 842
    {1026, kNoText},  // 843
    {1027, "delpvar"},  // 844
    {1028, "project"},  // 845
    {1029, "stream"},  // 846
    {1030, "component"},  // 847
    {1032, "baseline"},  // 848
    {1033, kNoText},  // 849
    {1034, "Name cannot be an integer: \"%s\".\n"},  // 850
    {1035, kNoText},  // 851
    {1036, kNoText},  // 852
    {1038, kNoText},  // 853
    {1039, kNoText},  // 854
    {1040, kNoText},  // 855
    {1041, kNoText},  // 856
    {1043, kNoText},  // 857
    {1044, kNoText},  // 858
    {1045, kNoText},  // 859
    {1046, kNoText},  // 860
    {1047, kNoText},  // 861
    {1049, kNoText},  // 862
    {1050, kNoText},  // 863
    {1051, kNoText},  // 864
    {1052, kNoText},  // 865
    {1053, kNoText},  // 866
    {1055, kNoText},  // 867
    {1056, kNoText},  // 868
    {1057, kNoText},  // 869
    {1058, kNoText},  // 870
    {1060, kNoText},  // 871
    {1061, kNoText},  // 872
    {1062, kNoText},  // 873
    {1063, kNoText},  // 874
    {1064, kNoText},  // 875
    {1066, kNoText},  // 876
    {1067, kNoText},  // 877
    {1068, kNoText},  // 878
    {1069, kNoText},  // 879
    {1071, kNoText},  // 880
    {1072, kNoText},  // 881
    {1073, kNoText},  // 882
    {1074, kNoText},  // 883
    {1075, kNoText},  // 884
    {1077, kNoText},  // 885
    {1078, kNoText},  // 886
    {1079, kNoText},  // 887
    {1080, kNoText},  // 888
    {1081, kNoText},  // 889
    {1083, kNoText},  // 890
    {1084, kNoText},  // 891
    {1085, kNoText},  // 892
    {1086, kNoText},  // 893
    {1088, kNoText},  // 894
    {1089, kNoText},  // 895
    {1090, kNoText},  // 896
    {1091, kNoText},  // 897
    {1092, kNoText},  // 898
    {1094, kNoText},  // 899
    {1095, kNoText},  // 900
    {1096, kNoText},  // 901
    {1097, kNoText},  // 902
    {1098, kNoText},  // 903
    {1100, kNoText},  // 904
    {1101, kNoText},  // 905
    {1102, kNoText},  // 906
    {1103, kNoText},  // 907
    {1105, kNoText},  // 908
    {1106, kNoText},  // 909
    {1107, kNoText},  // 910
    {1108, kNoText},  // 911
    {1109, kNoText},  // 912
    {1111, kNoText},  // 913
    {1112, kNoText},  // 914
    {1113, kNoText},  // 915
    {1114, kNoText},  // 916
    {1116, kNoText},  // 917
    {1117, kNoText},  // 918
    {1118, kNoText},  // 919
    {1119, kNoText},  // 920
    {1120, kNoText},  // 921
    {1122, kNoText},  // 922
    {1123, kNoText},  // 923
    {1124, kNoText},  // 924
    {1125, kNoText},  // 925
    {1126, kNoText},  // 926
    {1128, kNoText},  // 927
    {1129, kNoText},  // 928
    {1130, "reqmaster"},  // 929
    {1131, kNoText},  // 930
    {1133, "headline"},  // 931
    {1134, "bl_stream"},  // 932
    {1135, "name_resolver_view"},  // 933
    {1136, "crm_database"},  // 934
    {1137, "crm_record_type"},  // 935
    {1139, "initial_bl"},  // 936
    {1140, "plevel"},  // 937
    {1141, "plevels"},  // 938
    {1142, "read_only"},  // 939
    {1143, kNoText},  // 940
    {1145, kNoText},  // 941
    {1146, "%s (V4)"},  // 942
    {1147, "mkbl_complete"},  // 943
    {1148, "make baselines"},  // 944
    {1150, kNoText},  // 945
    {1151, kNoText},  // 946
    {1152, "**null preserve mode**"},  // 947
    {1153, "identities- and permissions-preserving"},  // 948
    {1154, "permissions-preserving"},  // 949
    {1156, "non-preserving"},  // 950
    {1157, kNoText},  // 951
    {1158, "member_of"},  // 952
    {1159, "member_of_closure"},  // 953
    {1160, "model"},  // 954
    {1162, "reqmaster"},  // 955
    {1163, kNoText},  // 956
    {1164, kNoText},  // 957
    {1165, kNoText},  // 958
    {1167, kNoText},  // 959
    {1168, "Cannot retrieve attributes from registry entry: %s\n"},  // 960
    {1169, kNoText},  // 961
    {1170, "permissions"},  // 962
    {1171, "hlink"},  // 963
    {1173, "flevel"},  // 964
    {1174, kNoText},  // 965
    {1175, "%s (V5)"},  // 966
    {1176, "components"},  // 967
    {1178, "non_mod_comps"},  // 968
    {1179, "policies"},  // 969
    {1180, "%s (V6)"},  // 970
    {1181, kNoText},  // 971
    {1182, kNoText},  // 972
    {1184, "aliases"},  // 973
    {1185, "predecessor"},  // 974
    {1186, "copy"},  // 975
    {1187, "%s"},  // 976
    {1188, "universal_selector"},  // 977
    {1190, "crm_state"},  // 978
    {1191, kNoText},  // 979
    {1192, kNoText},  // 980
    {1193, "rolemap"},  // 981
    {1195, "policy"},  // 982
    {1196, "mkpolicy"},  // 983
    {1197, "rmpolicy"},  // 984
    {1198, "mkrolemap"},  // 985
    {1199, "rmrolemap"},  // 986
    {1201, "make policy"},  // 987
    {1202, "remove policy"},  // 988
    {1203, "make rolemap"},  // 989
    {1204, "remove rolemap"},  // 990
    {1205, "policy"},  // 991
    {1207, "rolemap"},  // 992
    {1208, "folder"},  // 993
    {1209, "checkout_replica"},  // 994
    {1210, "mkpolicy"},  // 995
    {1212, "modpolicy"},  // 996
    {1213, "rmpolicy"},  // 997
    {1214, "mkrolemap"},  // 998
    {1215, "modrolemap"},  // 999
    {1216, kNoText},  // 1000
    {1218, "vob"},  // 1001
    {1219, kNoText},  // 1002
    {1220, kNoText},  // 1003
    {1221, kNoText},  // 1004
    {1223, kNoText},  // 1005
    {1224, kNoText},  // 1006
    {1225, kNoText},  // 1007
    {1226, kNoText},  // 1008
    {1227, "element"},  // 1009
    {1229, kNoText},  // 1010
    {1230, kNoText},  // 1011
    {1231, "policy"},  // 1012
    {1232, kNoText},  // 1013
    {1233, kNoText},  // 1014
    {1235, kNoText},  // 1015
    {1236, kNoText},  // 1016
    {1237, kNoText},  // 1017
    {1238, "setrolemap"},  // 1018
    {1240, "set rolemap"},  // 1019
    {1241, "setrolemap"},  // 1020
    {1242, "deliver_posted_resume"},  // 1021
    {1243, "resume posted deliver"},  // 1022
    {1244, "activity"},  // 1023
    {1246, "protectvob"},  // 1024
    {1247, kNoText},  // 1025
    {1248, kNoText},  // 1026
    {1249, kNoText},  // 1027
    {1250, kNoText},  // 1028
    {1252, kNoText},  // 1029
    {1253, kNoText},  // 1030
    {1254, "read_name"},  // 1031
    {1255, "read_info"},  // 1032
    {1257, "read name"},  // 1033
    {1258, "read info"},  // 1034
    {1259, kNoText},  // 1035
    {1260, "rolemap"},  // 1036
    {1261, "modpolicy"},  // 1037
    {1263, "modrolemap"},  // 1038
    {1264, "modify policy"},  // 1039
    {1265, "modify rolemap"},  // 1040
    {1266, "mkstream"},  // 1041
    {1267, "rmstream"},  // 1042
    {1269, "modstream_cspec"},  // 1043
    {1270, "timeline"},  // 1044
    {1271, "modtimeline"},  // 1045
    {1272, "modify timeline"},  // 1046
    {1274, kNoText},  // 1047
    {1275, "mkfolder"},  // 1048
    {1276, "rmfolder"},  // 1049
    {1277, "modcomp"},  // 1050
    {1278, "modify component"},  // 1051
    {1280, kNoText},  // 1052
    {1281, "setstream"},  // 1053
    {1282, "unsetstream"},  // 1054
    {1283, "set stream"},  // 1055
    {1285, "set stream for %s"},  // 1056
    {1286, "unset stream for %s"},  // 1057
    {1287, "unset stream"},  // 1058
    {1288, "mktimeline"},  // 1059
    {1289, "rmtimeline"},  // 1060
    {1291, "make timeline"},  // 1061
    {1292, "remove timeline"},  // 1062
    {1293, "set activity for %s"},  // 1063
    {1294, "unset activity for %s"},  // 1064
    {1295, "An illegal name conflict seperator \"%s\" was specified.  The default \"_\" character will be used instead.\n"},  // 1065
    {1297, "tqx legacy"},  // 1066
    {1298, "chfolder"},  // 1067
    {1299, kNoText},  // 1068
    {1300, kNoText},  // 1069
    {1302, "mkproject"},  // 1070
    {1303, "chproject"},  // 1071
    {1304, "rmproject"},  // 1072
    {1305, "setstream"},  // 1073
    {1306, "unsetstream"},  // 1074
    {1308, kNoText},  // 1075
    {1309, kNoText},  // 1076
    {1310, "setactivity"},  // 1077
    {1311, "unset_activity"},  // 1078
    {1312, kNoText},  // 1079
    {1314, kNoText},  // 1080
    {1315, "mkview_stream_db"},  // 1081
    {1316, "mkcomponent"},  // 1082
    {1317, "mkbaseline"},  // 1083
    {1319, "rmcomponent"},  // 1084
    {1320, "rmbaseline"},  // 1085
    {1321, "mktimeline"},  // 1086
    {1322, "rmtimeline"},  // 1087
    {1323, "modbaseline_dep_list"},  // 1088
    {1325, "modbaseline_desc"},  // 1089
    {1326, "search_info"},  // 1090
    {1327, "write_info"},  // 1091
    {1328, "search info"},  // 1092
    {1330, "write info"},  // 1093
    {1331, kNoText},  // 1094
    {1332, kNoText},  // 1095
    {1333, kNoText},  // 1096
    {1334, "protectvob"},  // 1097
    {1336, "changed VOB ACL protection"},  // 1098
    {1337, "<unknown>"},  // 1099
    {1338, "disabled"},  // 1100
    {1339, "feature level 8 enabled"},  // 1101
    {1340, "feature level 10 enabled"},  // 1102
    {1342, "mktask"},  // 1103
    {1343, "rmtask"},  // 1104
    {1344, "make task"},  // 1105
    {1345, "remove task"},  // 1106
    {1347, "tasks"},  // 1107
    {1348, kNoText},  // 1108
    {1349, kNoText},  // 1109
    {1350, "protectvob"},  // 1110
    {1351, kNoText},  // 1111
    {1353, "mktask"},  // 1112
    {1354, "rmtask"},  // 1113
    {1355, "set task for %s"},  // 1114
    {1356, "remove task for %s"},  // 1115
    {1357, "protectvob_acl"},  // 1116
    {1359, "objects_protected"},  // 1117
    {1360, "implementing_rolemaps"},  // 1118
    {1361, "policy"},  // 1119
    {1362, "rolemap"},  // 1120
    {1364, "getrolemap"},  // 1121
    {1365, "get rolemap"},  // 1122
    {1366, kNoText},  // 1123
    {1367, kNoText},  // 1124
    {1368, kNoText},  // 1125
    {1370, kNoText},  // 1126
    {1371, "modtimeline_list"},  // 1127
    {1372, kNoText},  // 1128
    {1373, "%s (V7)"},  // 1129
    {1375, "v7 mkbranch"},  // 1130
};
// Equal texts at different indexes are separate entries and must not be merged: "lock" stands at
// 26, 52, 96, 252 and 574. A kNoText row holds its place too, and gets a real text by replacing
// the pointer while its id stays. Some entries are halves of one sentence, such as 687, which ends
// in a space, and 688, which ends the line. A doubled percent sign, as in 468, becomes a single
// one only when the text goes through printf-style formatting.
IMSG_DEFINE_TABLE(kUtlTable, "vob_lib", "vob/utl", 33, kUtlDefs);
// The count is 1131 rows, with indexes 0 to 1130, although the last id is 1375; the ids leave
// gaps, as between index 4 with id 5 and index 5 with id 7. In a list this long a dropped or
// doubled line is easily missed, and it would make each later index yield its neighbour's text.
// The check cannot see a row that was moved, because the total stays the same.
static_assert(sizeof kUtlDefs / sizeof kUtlDefs[0] == 1131);

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it, while the table
// itself keeps internal linkage. The returned pointer is never null and refers to an object with
// static storage, so callers may hold on to it and must not free it. It is written out by hand
// because the macro that generates the other accessors also builds a computed store, which this
// table with its explicit ids does not need.
const imsg_msg_table_t *_utl_vob_msg_table_adr() { return &kUtlTable; }
// Follows the same contract as the accessor above and as the generated ones: the same address on
// each call, read-only access and no work done at run time. A caller can thus treat all these
// tables alike, whether their ids were computed or written out. Within "vob_lib" the set number
// tells the tables apart, 46 for this one and 33 for the one above, so a new table there needs a
// number that is not yet taken.
const imsg_msg_table_t *_acc_vob_msg_table_adr() { return &kAccTable; }
