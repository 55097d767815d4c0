// The rows of the schema table (see db__schema.h).  Offsets are byte offsets
// in a record's data area; a field's position in its list is its number.
// Included by db__schema.h only.
//
// Each rdef row names a record constant (OBJECT), its schema-80 and
// schema-54 numbers (-1: the schema lacks it), the length of its data area
// and its fields; compound keys come after the data fields (K(name, kind,
// {fields...}, desc mask)), so the position of every row matters: the table
// is reviewed against the data models row by row.  A record whose layout
// differs in schema 54 has a second list (kObject54, kEvent54, ...).  Field
// makers: I int32, U uint32, Q int64, S string id or address (8 bytes), B
// bytes, F1 one byte, UA / IA arrays, G a group over the following
// .in_group() members; .uk() unique key, .dk() key with duplicates, .opt()
// optional key.
//
// Choices the data models leave open: set owners as listed in kSets, every
// set inserts last; the system record SYSTEM (record 3) owns the sets
// walked without an owner (20000, and 20015 / 54: 20002); the object
// record's stored attributes are one group (6010) over 13 members so that
// its compound key is 6024; dbid keys are unique, as are the keys the data
// models call "at most one" (4001, 7000, 26000, 30007, 33004, 35010, 43010,
// 50005, 58003/4, 61003, 62005 (54: 44004), 63000, 63013 (54: 45011),
// 74005, 80007, 83003/4); the attribute value's generated dbid is a unique
// key 43000 too (it gives the record's area lock a key file).  Names of
// records with no data model of their own are descriptive; the catalogue
// names stay and aliases name what the record holds (PROCESS = PROC_ACTION,
// ACTIVITY_2 = ACTIVITY_TIMES, ...).
#pragma once

namespace db__sch {

// AREA1_CTRL and AREA2_CTRL both point at this list, so a change here alters the control records
// of both areas.
inline constexpr fdef kAreaCtrl[] = {I("next_trans_id", 0), I("area_locked", 4), I("spare", 8)};
// The five integers of seq, bytes 12 to 32, are one field with one number, which makes spare field
// 4 and not field 8. The record has no key; it is reached as a member of SET_DB_CTRL, which SYSTEM
// owns.
inline constexpr fdef kDbCtrl[] = {
    I("gen_num", 0), U("replica_dbid", 4), I("replicated", 8), IA("seq", 12, 5), I("spare", 32)};
// Two rows may share a length but never an offset. The first key walks rows in order of length,
// the second finds the one row at a given offset.
inline constexpr fdef kStringFree[] = {Q("length", 0).dk(), Q("offset", 8).uk()};
// Different strings can have the same hash, so the key allows duplicates and a hash match alone
// does not prove that the strings are equal. The eight-byte tail_offset starts at 16, leaving
// bytes 12 to 16 unused, and head ends at 121 of the record's 128 bytes.
inline constexpr fdef kString[] = {
    I("length", 0), U("hash", 4).dk().opt(), I("use_count", 8), Q("tail_offset", 16),
    S("self", 24), B("head", 32, 89)};
// A group counts as a field of its own: fstat is field 10, its members are 11 to 23, and by_eacl
// therefore is 24. Its bytes overlap those of its members, 56 to 120. A field added anywhere
// before by_eacl shifts that number and, if added early enough, the numbers {6, 2, 5} (eacl,
// mtype, dbid) that the key refers to.
inline constexpr fdef kObject80[] = {
    B("oid", 0, 16), U("oid_hash", 16).dk(), I("mtype", 20), S("name", 24).dk().opt(),
    U("type_dbid", 32), U("dbid", 36).uk(), U("eacl", 40), I("zero", 44), U("flags", 48),
    U("master", 52),
    // Stored file attributes, one group so that the compound key is 6024.
    G("fstat", 56, 64), U("fs_word0", 56).in_group(), U("fs_word1", 60).in_group(),
    U("fs_word2", 64).in_group(), U("fs_word3", 68).in_group(), S("fs_owner", 72).in_group(),
    S("fs_group", 80).in_group(), Q("fs_size", 88).in_group(), I("fs_t1_sec", 96).in_group(),
    I("fs_t1_usec", 100).in_group(), I("fs_t3_sec", 104).in_group(),
    I("fs_t3_usec", 108).in_group(), I("fs_t4_sec", 112).in_group(),
    I("fs_t4_usec", 116).in_group(),
    K("by_eacl", kk::dups, {6, 2, 5}).opt()};
// The same field has different numbers in the two schemas, since this list has neither eacl nor
// the group: flags is 7 here and 8 in kObject80, fs_word0 is 9 here and 11 there. Schema 53 does
// not follow this list, because OBJECT's row carries kObject53; a change meant for both must be
// made in both.
inline constexpr fdef kObject54[] = {
    B("oid", 0, 16), U("oid_hash", 16).dk(), I("mtype", 20), S("name", 24).dk().opt(),
    U("type_dbid", 32), U("dbid", 36).uk(), I("zero", 40), U("flags", 44), U("master", 48),
    U("fs_word0", 52), U("fs_word1", 56), U("fs_word2", 60), U("fs_word3", 64),
    S("fs_owner", 72), S("fs_group", 80), Q("fs_size", 88), I("fs_t1_sec", 96),
    I("fs_t1_usec", 100), I("fs_t3_sec", 104), I("fs_t3_usec", 108), I("fs_t4_sec", 112),
    I("fs_t4_usec", 116)};
// Schema 53: numeric owner and group, two times, three attribute words.
inline constexpr fdef kObject53[] = {
    B("oid", 0, 16), U("oid_hash", 16).dk(), I("mtype", 20), S4("name", 24).dk().opt(),
    U("type_dbid", 28), U("dbid", 32).uk(), U("flags", 36), U("master", 40),
    U("fs_word0", 44), U("fs_word1", 48), U("fs_word2", 52), I("fs_owner", 56),
    I("fs_group", 60), I("fs_size", 64), I("fs_t3_sec", 68), I("fs_t3_usec", 72),
    I("fs_t4_sec", 76), I("fs_t4_usec", 80)};
// Each index occurs once, but the same dbid may stand under several indexes, so a search by dbid
// can return more than one row.
inline constexpr fdef kWkObject[] = {I("index", 0).uk(), U("dbid", 4).dk()};

// Security (schema 80 only).
inline constexpr fdef kSecPolicyEntry[] = {
    U("principal", 0).dk(), U("reserved", 4), Q("perms", 8)};
// An entry of the policy has no field that names this row. SET_POLICY_ENTRIES, owned by this
// record, is what ties SEC_POLICY_ENTRY rows to it.
inline constexpr fdef kSecPolicyMtype[] = {
    U("policy", 0).dk(), I("mtype", 4), K("by_policy", kk::dups, {0, 1})};
// by_identity covers kind, hash and reserved but not the identity string itself. Since it allows
// duplicates, a caller that finds a row by it still has to compare the identity.
inline constexpr fdef kSecPrincipal[] = {
    U("dbid", 0).uk(), I("kind", 4), U("hash", 8), U("reserved", 12), S("identity", 16),
    S("second", 24), I("length", 32), U("reserved2", 36), I("ref_count", 40),
    K("by_identity", kk::dups, {1, 2, 3})};
inline constexpr fdef kSecRolemap[] = {U("dbid", 0).uk()};
// The binding stores only its principal. The rolemap it belongs to is its owner in
// SET_ROLE_BINDINGS, and its own members hang on SET_ROLE_MEMBERS, so a row outside those sets has
// lost its context.
inline constexpr fdef kSecRoleBinding[] = {U("principal", 0).dk()};
inline constexpr fdef kSecRoleMember[] = {U("principal", 0).dk()};
// by_policy sorts by policy, then rolemap. It finds a row for a given pair but, allowing
// duplicates, does not prevent two rows with the same pair.
inline constexpr fdef kEacl[] = {
    U("dbid", 0).uk(), U("rolemap", 4).dk(), U("policy", 8), I("entry_count", 12),
    K("by_policy", kk::dups, {2, 1})};
// by_mtype sorts by eacl, mtype, principal and perms, so the entries of one eacl for one mtype lie
// next to each other, and the key holds every field but reserved.
inline constexpr fdef kEaclEntry[] = {
    U("eacl", 0).dk(), U("principal", 4), I("mtype", 8), U("reserved", 12), Q("perms", 16),
    K("by_mtype", kk::dups, {0, 2, 1, 4})};

// Change management (schema 80 only).
inline constexpr fdef kTqxActivity[] = {
    U("dbid", 0).uk(), S("name", 8), U("cset_count", 16), S("cset", 24), U("state", 32)};
inline constexpr fdef kTqxBaseline[] = {
    U("dbid", 0).uk(), S("cset", 8), S("text1", 16), S("text2", 24)};
// TQX_COMPONENT and TQX_TIMELINE share this list; a field meant for one of them needs a list of
// its own.
inline constexpr fdef kTqxList[] = {U("dbid", 0).uk(), S("list", 8)};
inline constexpr fdef kTqxStream[] = {
    U("dbid", 0).uk(), S("name", 8), U("spare", 16), U("timeline_folder", 20).dk(),
    U("activity_folder", 24).dk(), U("stream_folder", 28).dk()};
inline constexpr fdef kTqxProject[] = {U("dbid", 0).uk(), U("spare", 4)};
// A folder's row is only its identity. Its subfolders, projects and project templates are members
// of the three sets it owns in kSets.
inline constexpr fdef kTqxFolder[] = {U("dbid", 0).uk()};
// None of the uuids has a key, so an instance can be looked up only by its two legacy words, and
// each of these may occur in several rows.
inline constexpr fdef kPvobInstance[] = {
    U("legacy1", 0).dk(), U("legacy2", 4).dk(), B("uuid_activity", 8, 16),
    B("uuid_timeline", 24, 16), B("uuid_stream", 40, 16), B("uuid_project", 56, 16),
    B("uuid_folder", 72, 16), B("uuid_component", 88, 16), B("uuid_legacy", 104, 16),
    B("uuid_spare", 120, 16)};
inline constexpr fdef kVobProps[] = {
    U("dbid", 0).uk(), I("acl_enforcement", 4), I("min_client_fl", 8), S("owner_sid", 16),
    S("group_sid", 24), S("group_list", 32), I("evil_twin_mode", 40), I("evil_twin_exact", 44)};
// The key is on the four-byte hash and not on the 16-byte oid. Two oids may share a hash, so the
// stored oid decides whether a found row is the right one.
inline constexpr fdef kObjTypeMap[] = {
    B("oid", 0, 16), U("oid_hash", 16).dk(), B("type_oid", 20, 16)};

// Core object kinds (both schemas).
inline constexpr fdef kObjLock[] = {U("dbid", 0).uk(), S("exempt", 8), I("flags", 16)};
inline constexpr fdef kElement[] = {
    U("dbid", 0).uk(), U("crde", 4), U("info1", 8), U("info2", 12), U("info3", 16),
    I("info_count", 20)};
// by_parent sorts by parent, branch type and dbid, by_type by branch type, element and dbid. The
// closing dbid gives a fixed order to branches that agree in the leading fields.
inline constexpr fdef kBranch[] = {
    U("dbid", 0).uk(), U("branch_type", 4), U("element", 8), U("parent", 12),
    U("parent_version", 16), U("next_version", 20),
    K("by_parent", kk::dups, {3, 1, 0}), K("by_type", kk::dups, {1, 2, 0})};
// created is field 5 and its two members are 6 and 7, so checked_out is 8 and by_branch 9.
// Dropping the group would renumber the last two although no byte moved. by_branch lists a
// branch's versions in ascending version number.
inline constexpr fdef kVersion[] = {
    U("dbid", 0).uk(), U("element", 4), U("branch", 8), I("version_num", 12),
    U("container", 16), G("created", 20, 8), I("created_sec", 20).in_group(),
    I("created_usec", 24).in_group(), I("checked_out", 28),
    K("by_branch", kk::dups, {2, 3, 0})};
// The unique key on branch and view allows one view at most one checkout of a branch, while other
// views may each have their own. by_element finds all checkouts of an element, ordered by view.
inline constexpr fdef kCheckout[] = {
    U("dbid", 0).uk(), U("element", 4), U("branch", 8), I("from_version", 12), U("view", 16),
    I("reserved", 20), U("flags", 24),
    K("by_branch_view", kk::unique, {2, 4}), K("by_element", kk::dups, {1, 4, 0})};
inline constexpr fdef kContainer[] = {U("dbid", 0).uk(), S("pathname", 8).dk(), I("ref_count", 16)};
// The bits of the mask count places within the key, not field numbers. In by_element, {2, 4, 5, 0}
// with D1 | D2 | D3, the element ascends while seconds, microseconds and dbid descend, so a
// forward scan gives one element's events newest first. by_time has all three of its parts
// descending.
inline constexpr fdef kEvent80[] = {
    U("dbid", 0).uk(), U("object", 4), U("element", 8), U("op_dbid", 12), I("time_sec", 16),
    I("time_usec", 20), U("kind", 24), U("op_code", 28), S("names", 32), S("host", 40),
    S("comment", 48),
    K("by_time", kk::dups, {4, 5, 0}, D0 | D1 | D2),
    K("by_element", kk::dups, {2, 4, 5, 0}, D1 | D2 | D3).opt(),
    K("by_object", kk::dups, {1, 4, 5, 0}, D1 | D2 | D3)};
// Without time_usec the fields from kind on have numbers one lower than in kEvent80, and each key
// has one part and one mask bit less. Events of the same second are then ordered by descending
// dbid alone.
inline constexpr fdef kEvent54[] = {
    U("dbid", 0).uk(), U("object", 4), U("element", 8), U("op_dbid", 12), I("time_sec", 16),
    U("kind", 20), U("op_code", 24), S("names", 32), S("host", 40), S("comment", 48),
    K("by_time", kk::dups, {4, 0}, D0 | D1),
    K("by_element", kk::dups, {2, 4, 0}, D1 | D2).opt(),
    K("by_object", kk::dups, {1, 4, 0}, D1 | D2)};
// One row stands for one combination of object, directory element and directory version. The
// unique key forbids a second, so repeats can only be expressed through count.
inline constexpr fdef kNsParentLink[] = {
    U("object", 0), U("dir_element", 4), U("dir_version", 8), I("count", 12),
    K("by_entry", kk::unique, {0, 1, 2})};
inline constexpr fdef kNsDirVer[] = {U("dbid", 0).uk(), I("next_offset", 4)};
// by_name leads to entries by hash within a directory version and allows duplicates, as names can
// collide; by_offset permits one entry per offset. evil_twin and by_folded both start with
// directory element and folded hash, which spans versions of the directory, and only evil_twin is
// optional and adds the object.
inline constexpr fdef kNsEntry80[] = {
    U("dir_version", 0), I("offset", 4), U("name_hash", 8), U("object", 12),
    U("folded_hash", 16), U("dir_element", 20), I("name_len", 24), S("name_ovf", 32),
    B("name_head", 40, 81),
    K("by_name", kk::dups, {0, 2}), K("by_offset", kk::unique, {0, 1}),
    K("evil_twin", kk::dups, {5, 4, 3}).opt(), K("by_folded", kk::dups, {5, 4})};
// There is no folded hash or directory element here, so this schema lacks the two keys built on
// them. name_head holds 90 bytes instead of 81, which means the length up to which a name fits in
// the record depends on the schema.
inline constexpr fdef kNsEntry54[] = {
    U("dir_version", 0), I("offset", 4), U("name_hash", 8), U("object", 12), I("name_len", 16),
    S("name_ovf", 24), B("name_head", 32, 90),
    K("by_name", kk::dups, {0, 2}), K("by_offset", kk::unique, {0, 1})};
inline constexpr fdef kSlinkText[] = {U("dbid", 0).uk(), S("text", 8)};
// by_mtype lists the types of one mtype in dbid order.
inline constexpr fdef kType80[] = {
    U("dbid", 0).uk(), I("occurs", 4), I("mtype", 8), I("info_mtype", 12), S("manager", 16),
    K("by_mtype", kk::dups, {2, 0})};
// The missing mtype takes by_mtype with it and moves info_mtype from field 3 to field 2. The
// record length stays 24, because manager still starts at 16 after four unused bytes, so the
// length does not tell the two layouts apart.
inline constexpr fdef kType54[] = {
    U("dbid", 0).uk(), I("occurs", 4), I("info_mtype", 8), S("manager", 16)};
// The key holds type and position, so a type's supertypes are read in position order without
// sorting.
inline constexpr fdef kSupertype[] = {
    U("type", 0), U("supertype", 4), I("position", 8), K("by_type", kk::dups, {0, 2})};
inline constexpr fdef kAttrType[] = {
    U("dbid", 0).uk(), S("default_value", 8), I("vtype", 16), I("restriction", 20),
    U("flags", 24)};
// by_type returns the values of one attribute type in index order. It allows duplicates, so equal
// indexes are not refused.
inline constexpr fdef kAttrEnum[] = {
    U("attr_type", 0), S("value", 8), I("index", 16), K("by_type", kk::dups, {0, 2})};
inline constexpr fdef kAttrBounds[] = {
    U("dbid", 0).uk(), S("lower", 8), S("upper", 16), I("lower_kind", 24), I("upper_kind", 28)};
inline constexpr fdef kTypeAtype[] = {U("type", 0), U("attr_type", 4), K("by_type", kk::dups, {0, 1})};
// by_object allows an object one value for each attribute type. by_version_value and by_version
// end in order with the mask bit of that last place, D4 and D3, so within a type, element and
// branch the highest order comes first. Keys that search by value use the hash, so the size and
// bytes of a found value must still be compared.
inline constexpr fdef kAttrValue[] = {
    U("dbid", 0).uk(), U("attr_type", 4), U("object", 8), U("element", 12), U("branch", 16),
    I("order", 20), U("hash", 24), I("size", 28), S("overflow", 32), B("head", 40, 81),
    K("by_object", kk::unique, {2, 1}),
    K("by_version_value", kk::dups, {1, 6, 3, 4, 5}, D4).opt(),
    K("by_value", kk::dups, {1, 6, 2}).opt(),
    K("by_version", kk::dups, {1, 3, 4, 5}, D3).opt()};
// dbid has no key of its own; a search by dbid uses the leading part of by_storage, and more than
// one row can match.
inline constexpr fdef kDerivedObj[] = {
    U("dbid", 0), I("location_kind", 4), U("location", 8), U("pool", 12), U("storage", 16),
    U("config_rec", 20), K("by_storage", kk::dups, {0, 4})};
// The parts of by_name are directory, leaf, shop1, shop2, location_kind and dbid, the last two
// descending through D4 and D5. Names in one directory thus sort by leaf, and among equal names
// and shop words the highest location_kind comes first. The row belongs to its DERIVED_OBJ through
// SET_DO_NAMES.
inline constexpr fdef kDoName[] = {
    U("dbid", 0), U("directory", 4), U("shop1", 8), U("shop2", 12), S("shop_items", 16),
    S("leaf", 24), I("location_kind", 32),
    K("by_name", kk::dups, {1, 5, 2, 3, 6, 0}, D4 | D5)};
inline constexpr fdef kDoLinkTotal[] = {B("oid", 0, 16), U("oid_hash", 16).dk(), I("total", 20)};
// The two keys hold the same pair of hashes in opposite order: by_oid serves a search for all
// views of one oid, by_view one for all oids of a view. Both work on hashes, so the full oid and
// uuid settle a match.
inline constexpr fdef kDoLinkCount[] = {
    B("oid", 0, 16), U("oid_hash", 16), B("view_uuid", 20, 16), U("uuid_hash", 36), I("count", 40),
    K("by_oid", kk::dups, {1, 3}), K("by_view", kk::dups, {3, 1})};
// The eight-byte time fills 64 to 72 and pushes body_format to 72. A record in SET_STRANDED_CRS
// belongs to SYSTEM, and its CR_DO_LINK rows hang on SET_CR_DO_LINKS.
inline constexpr fdef kConfigRec80[] = {
    U("dbid", 0).uk(), U("view", 4), I("ref_count", 8), Q("body_offset", 16), I("body_len", 24),
    I("subrec_count", 28), I("do_count", 32), U("shop1", 36), U("shop2", 40),
    I("shop_count", 44), S("shop_items", 48), S("subrecs", 56), Q("time", 64),
    I("body_format", 72)};
// Only the end differs from kConfigRec80: time has four bytes, body_format moves to 68 and the
// record shrinks from 80 to 72 bytes. Field numbers are the same in both, so code that goes by
// number needs only the right width for time.
inline constexpr fdef kConfigRec54[] = {
    U("dbid", 0).uk(), U("view", 4), I("ref_count", 8), Q("body_offset", 16), I("body_len", 24),
    I("subrec_count", 28), I("do_count", 32), U("shop1", 36), U("shop2", 40),
    I("shop_count", 44), S("shop_items", 48), S("subrecs", 56), I("time", 64),
    I("body_format", 68)};
inline constexpr fdef kCrDoLink[] = {B("oid", 0, 16), U("oid_hash", 16).dk()};
// by_branch allows a label type once for each branch of an element, so putting the label on
// another version of that branch means changing or replacing the row. by_version finds the labels
// on one version.
inline constexpr fdef kLabel[] = {
    U("label_type", 0), U("element", 4), U("branch", 8), U("version", 12), I("order", 16),
    K("by_branch", kk::unique, {0, 1, 2}), K("by_version", kk::dups, {1, 3, 4})};
inline constexpr fdef kHlinkType[] = {
    U("dbid", 0).uk(), U("flags", 4), S("text1", 8), S("text2", 16), I("occurs1", 24),
    I("occurs2", 28)};
// from_end is a single byte at 44, padded to the record length of 48. As the second part of both
// keys it separates the arrows at one object by their direction before dbid orders them.
inline constexpr fdef kHlinkArrow[] = {
    U("dbid", 0).uk(), U("near_end", 4), U("far_end", 8), B("far_vob_oid", 12, 16),
    B("far_oid", 28, 16), F1("from_end", 44),
    K("by_near", kk::dups, {1, 5, 0}), K("by_far", kk::dups, {2, 5, 0}).opt()};
// The link is identified by a 16-byte oid found through its hash. by_local uses local_end, then
// the one-byte far_is_from, then dbid, so the rows of one object fall into two runs, one for each
// direction.
inline constexpr fdef kHlinkArrow2[] = {
    U("dbid", 0).uk().opt(), U("hlink_type", 4), B("hlink_oid", 8, 16), U("hash", 24).dk(),
    U("local_end", 28), B("hlink_vob_oid", 32, 16), B("far_oid", 48, 16), F1("far_is_from", 64),
    K("by_local", kk::dups, {4, 7, 0})};
// The four fields after ref_count and the keys on them exist in this schema only. by_text2 comes
// after three other compound keys and is field 12 here, but field 5 in kView54, so its number must
// be taken per schema.
inline constexpr fdef kView80[] = {
    U("dbid", 0).uk(), S("uuid", 8).dk(), S("text1", 16), S("text2", 24), I("ref_count", 32),
    U("activity", 36).dk(), U("stream", 40), U("activity_assoc", 44).dk(),
    U("stream_assoc", 48).dk(),
    K("by_stream", kk::dups, {6, 0}), K("by_stream_assoc", kk::dups, {6, 8}),
    K("by_activity_assoc", kk::dups, {5, 7}), K("by_text2", kk::dups, {3, 0})};
inline constexpr fdef kView54[] = {
    U("dbid", 0).uk(), S("uuid", 8).dk(), S("text1", 16), S("text2", 24), I("ref_count", 32),
    K("by_text2", kk::dups, {3, 0})};
inline constexpr fdef kViewDb[] = {U("dbid", 0).uk(), U("view", 4)};
inline constexpr fdef kPool[] = {
    U("dbid", 0).uk(), U("value1", 4), U("value2", 8), U("value3", 12), U("value4", 16),
    S("name", 24)};
// opvec is one field of eight words, bytes 4 to 36. by_all_objects sorts by the all_objects value
// and then dbid, so rows with the same setting form one run.
inline constexpr fdef kTriggerType80[] = {
    U("dbid", 0).uk(), UA("opvec", 4, 8), I("all_objects", 36), I("setting1", 40),
    I("setting2", 44), S("strings", 48), S("obj_refs", 56), S("kind_texts", 64),
    K("by_all_objects", kk::dups, {2, 0})};
// Four words in opvec instead of eight move everything after it down by 16 bytes, yet all field
// numbers match kTriggerType80. Code that copies a vector between the schemas has to allow for the
// different length.
inline constexpr fdef kTriggerType54[] = {
    U("dbid", 0).uk(), UA("opvec", 4, 4), I("all_objects", 20), I("setting1", 24),
    I("setting2", 28), S("strings", 32), S("obj_refs", 40), S("kind_texts", 48),
    K("by_all_objects", kk::dups, {2, 0})};
// Both keys hold all three fields and so enforce the same rule, one row per combination. The
// second exists for the opposite search, from a trigger type to the objects it is attached to.
inline constexpr fdef kTriggerAttach[] = {
    U("object", 0), I("kind", 4), U("trigger_type", 8),
    K("by_object", kk::unique, {0, 1, 2}), K("by_trigger_type", kk::unique, {2, 1, 0})};
inline constexpr fdef kReplicaType[] = {U("dbid", 0).uk(), U("info", 4), S("entries", 8)};
// value_hi is missing from kReplica54, though both records are 24 bytes long.
inline constexpr fdef kReplica80[] = {U("dbid", 0).uk(), S("name", 8), U("value_lo", 16), U("value_hi", 20)};
inline constexpr fdef kReplica54[] = {U("dbid", 0).uk(), S("name", 8), U("value_lo", 16)};
// One row per pair of replica and other holds an epoch, so a new epoch for a known pair has to
// update the row; inserting a second would break the unique key.
inline constexpr fdef kEpochRow[] = {
    U("replica", 0), U("other", 4), U("epoch", 8), K("by_replica", kk::unique, {0, 1})};
// The key includes both time words, so the same pair of replicas may have one row for each time.
inline constexpr fdef kExportRow80[] = {
    U("replica", 0), U("time_lo", 4), U("time_hi", 8), U("other", 12), U("epoch", 16),
    K("by_replica", kk::unique, {0, 1, 2, 3})};
// Without time_hi, other is field 2 instead of 3 and epoch 3 instead of 4, and the key shrinks to
// three parts.
inline constexpr fdef kExportRow54[] = {
    U("replica", 0), U("time_lo", 4), U("other", 8), U("epoch", 12),
    K("by_replica", kk::unique, {0, 1, 2})};
// order is unique over the whole table, while oplog_id need only be unique within its replica: two
// replicas may both have an entry 7, but neither may have two.
inline constexpr fdef kOplog80[] = {
    U("order", 0).uk(), U("op_time", 4), U("op_time_hi", 8), U("second_time", 12),
    U("second_time_hi", 16), U("replica", 20), U("oplog_id", 24), U("config_rec", 28),
    U("first_int", 32), U("op_size", 36), I("int_count", 40), S("int_list", 48),
    S("op_data", 56), K("by_replica_id", kk::unique, {5, 6})};
// Both times lose their high word, so replica and oplog_id are fields 3 and 4 here and 5 and 6 in
// kOplog80. The key numbers {3, 4} follow from that; {5, 6} here would select config_rec and
// first_int.
inline constexpr fdef kOplog54[] = {
    U("order", 0).uk(), U("op_time", 4), U("second_time", 8), U("replica", 12),
    U("oplog_id", 16), U("config_rec", 20), U("first_int", 24), U("op_size", 28),
    I("int_count", 32), S("int_list", 40), S("op_data", 48),
    K("by_replica_id", kk::unique, {3, 4})};
inline constexpr fdef kActivityType[] = {
    U("dbid", 0).uk(), U("obj_ref", 4), U("info3", 8), U("info1", 12), S("info2", 16),
    S("info5", 24)};
// by_mod_time starts with the modification time, then state_type and dbid, so a change to mod_time
// or state_type also moves the row within this key.
inline constexpr fdef kActivity[] = {
    U("dbid", 0).uk(), U("spare", 4), U("parent", 8), U("role", 12), U("state_type", 16),
    U("state", 20), B("procdef_uuid", 24, 16), U("mod_time", 40), S("name", 48), S("text2", 56),
    S("text3", 64), S("timeline", 72), U("cset_count", 80), U("flags", 84), S("times", 88),
    K("by_parent", kk::dups, {2, 0}), K("by_mod_time", kk::dups, {7, 4, 0})};
// Not even dbid is a key here, so no key search can find a row of this list.
inline constexpr fdef kActivityTimes[] = {
    U("dbid", 0), U("time_a", 4), U("time_b", 8), U("time_c", 12), U("time_d", 16),
    U("word_a", 20), U("word_b", 24), U("word_c", 28)};
// by_user starts with state_type, not user: a search for one user must supply the state type
// first. The row is also a member of its activity's SET_ACTIVITY_USERS.
inline constexpr fdef kActivityUser[] = {
    U("activity", 0), U("user", 4), U("state_type", 8), K("by_user", kk::dups, {2, 1, 0})};
inline constexpr fdef kDomain[] = {U("dbid", 0).uk(), S("text", 8), I("ref_count", 16)};
inline constexpr fdef kUserInfo[] = {
    U("dbid", 0).uk(), S("info1", 8), S("info2", 16), S("image", 24), I("image_kind", 32),
    I("ref_count", 36)};
// Logins and identities are searched within a domain. The row holds no dbid of its USER_INFO; the
// link is ownership in SET_USER_IDENTITIES.
inline constexpr fdef kUserInfo2[] = {
    U("domain", 0), S("login", 8), S("identity", 16),
    K("by_login", kk::dups, {0, 1}), K("by_identity", kk::dups, {0, 2})};
inline constexpr fdef kWorkEntry[] = {
    U("dbid", 0).uk(), U("activity", 4), U("user", 8), U("view", 12),
    K("by_user", kk::dups, {2, 3, 1}), K("by_activity", kk::dups, {1, 2, 3})};
// STATE and ROLE share this list, so a new field would appear in both.
inline constexpr fdef kRefCounted[] = {U("dbid", 0).uk(), I("ref_count", 4)};
// One object has at most one row per role, however many members it has. head ends at 122 of 128
// bytes.
inline constexpr fdef kRoleMapEntry[] = {
    U("object", 0), U("role", 4), S("overflow", 8), I("member_count", 16), B("head", 20, 102),
    K("by_object", kk::unique, {0, 1})};
// by_hash pairs uuid_hash with the id in encoded, so several definitions may stand under one hash,
// whether from one uuid or from colliding ones.
inline constexpr fdef kProcdef[] = {
    B("uuid", 0, 16), U("uuid_hash", 16), U("version", 20).dk().opt(), S("encoded", 24),
    U("first_word", 32), I("ref_count", 36), K("by_hash", kk::dups, {1, 3})};
// There is neither a key nor a reference to the definition; a library row is reached through its
// owner in SET_PROCDEF_LIBRARIES.
inline constexpr fdef kProcdefLib[] = {I("exec_type", 0), S("name", 8)};
// by_procdef returns the rules of one procdef in position order. The position is field 5, behind
// the strings, although the key needs it second.
inline constexpr fdef kProcRule[] = {
    S("procdef", 0), B("uuid", 8, 16), S("encoded", 24), S("performers", 32), S("states_ovf", 40),
    I("position", 48), I("performer_kind", 52), I("state_kind", 56), I("state_count", 60),
    B("states_head", 64, 34), K("by_procdef", kk::dups, {0, 5})};
// The key starts with uuid_hash and operation and continues with rule_position, value, mode and
// state; only kind_word is left out. A search for one operation therefore yields its selectors in
// rule order.
inline constexpr fdef kProcSelector[] = {
    U("uuid_hash", 0), I("rule_position", 4), U("state", 8), U("kind_word", 12),
    U("operation", 16), U("value", 20), I("mode", 24),
    K("by_operation", kk::dups, {0, 4, 1, 5, 6, 2})};
// Actions sort by procdef, then rule, then their own position, so those of one rule form a run
// that is already in order.
inline constexpr fdef kProcAction[] = {
    S("procdef", 0), S("encoded", 8), S("performers", 16), I("rule_position", 24),
    I("position", 28), U("kind_word", 32), I("performer_kind", 36),
    K("by_rule", kk::dups, {0, 3, 4})};
// The name is part of a unique key, so a variable exists once per object and setting it again must
// change the existing row.
inline constexpr fdef kProcVar[] = {
    U("object", 0), S("name", 8), S("overflow", 16), I("type", 24), I("mtype", 28),
    I("value_len", 32), B("head", 36, 86), K("by_name", kk::unique, {0, 1})};
inline constexpr fdef kCheckpoint[] = {
    U("dbid", 0).uk(), U("word1", 4), S("text1", 8), S("text2", 16), S("cset", 24),
    U("word2", 32)};
inline constexpr fdef kTask[] = {U("dbid", 0).uk(), S("name", 8).dk(), I("type", 16), I("link_count", 20)};
// by_object and by_task hold the same pair in opposite order, one for each direction of search,
// and either forbids a second link between the same task and object.
inline constexpr fdef kTaskLink[] = {
    U("task", 0), U("object", 4), U("element", 8),
    K("by_object", kk::unique, {1, 0}), K("by_task", kk::unique, {0, 1}),
    K("by_element", kk::dups, {2, 1, 0}).opt()};

// The catalogue.  Area 2 holds only the derived-object link counts and its
// own control record, which its update transactions write.
inline constexpr rdef kRecords[] = {
    {"AREA1_CTRL", 0, 0, 12, kAreaCtrl},
    {"AREA2_CTRL", 1, 1, 12, kAreaCtrl, 0, {}, area::two},
    {"DB_CTRL", 2, 2, 36, kDbCtrl},
    {"SYSTEM", 3, 3, 0, {}, 0, {}, area::one, true},
    {"STRING_FREE", 4, 4, 16, kStringFree},
    {"STRING", 5, 5, 128, kString},
    {"OBJECT", 6, 6, 120, kObject80, 120, kObject54, area::one, false, nullptr, kObject53},
    {"WK_OBJECT", 7, 7, 8, kWkObject},
    {"SEC_POLICY_ENTRY", 8, -1, 16, kSecPolicyEntry},
    {"SEC_POLICY_MTYPE", 9, -1, 8, kSecPolicyMtype},
    {"SEC_PRINCIPAL", 10, -1, 48, kSecPrincipal},
    {"SEC_ROLEMAP", 11, -1, 4, kSecRolemap},
    {"SEC_ROLE_BINDING", 12, -1, 4, kSecRoleBinding},
    {"SEC_ROLE_MEMBER", 13, -1, 4, kSecRoleMember},
    {"EACL", 14, -1, 16, kEacl},
    {"EACL_ENTRY", 15, -1, 24, kEaclEntry},
    {"TQX_ACTIVITY", 16, -1, 40, kTqxActivity},
    {"TQX_BASELINE", 17, -1, 32, kTqxBaseline},
    {"TQX_COMPONENT", 18, -1, 16, kTqxList},
    {"TQX_TIMELINE", 19, -1, 16, kTqxList},
    {"TQX_STREAM", 20, -1, 32, kTqxStream},
    {"TQX_PROJECT", 21, -1, 8, kTqxProject},
    {"TQX_FOLDER", 22, -1, 4, kTqxFolder},
    {"PVOB_INSTANCE", 23, -1, 136, kPvobInstance},
    {"VOB_PROPS", 24, -1, 48, kVobProps},
    {"OBJ_TYPE_MAP", 25, -1, 36, kObjTypeMap},
    {"OBJ_LOCK", 26, 8, 24, kObjLock},
    {"ELEMENT", 27, 9, 24, kElement},
    {"BRANCH", 28, 10, 24, kBranch},
    {"VERSION", 29, 11, 32, kVersion},
    {"CHECKOUT", 30, 12, 28, kCheckout},
    {"CONTAINER", 31, 13, 32, kContainer},
    {"EVENT", 32, 14, 56, kEvent80, 56, kEvent54},
    {"NS_PARENT_LINK", 33, 15, 16, kNsParentLink},
    {"NS_DIR_VER", 34, 16, 8, kNsDirVer},
    {"NS_ENTRY", 35, 17, 128, kNsEntry80, 128, kNsEntry54},
    {"SLINK_TEXT", 36, 18, 16, kSlinkText},
    {"TYPE", 37, 19, 24, kType80, 24, kType54},
    {"SUPERTYPE", 38, 20, 12, kSupertype},
    {"ATTR_TYPE", 39, 21, 32, kAttrType},
    {"ATTR_ENUM", 40, 22, 24, kAttrEnum},
    {"ATTR_BOUNDS", 41, 23, 32, kAttrBounds},
    {"TYPE_ATYPE", 42, 24, 8, kTypeAtype},
    {"ATTR_VALUE", 43, 25, 128, kAttrValue},
    {"DERIVED_OBJ", 44, 26, 24, kDerivedObj},
    {"DO_NAME", 45, 27, 40, kDoName},
    {"DO_LINK_TOTAL", 46, 28, 24, kDoLinkTotal, 0, {}, area::two},
    {"DO_LINK_COUNT", 47, 29, 44, kDoLinkCount, 0, {}, area::two},
    {"CONFIG_REC", 48, 30, 80, kConfigRec80, 72, kConfigRec54},
    {"CR_DO_LINK", 49, 31, 20, kCrDoLink},
    {"LABEL", 50, 32, 20, kLabel},
    {"HLINK_TYPE", 51, 33, 32, kHlinkType},
    {"HLINK_ARROW", 52, 34, 48, kHlinkArrow},
    {"HLINK_ARROW_2", 53, 35, 68, kHlinkArrow2},
    {"VIEW", 54, 36, 56, kView80, 40, kView54},
    {"VIEW_DB", 55, 37, 8, kViewDb},
    {"POOL", 56, 38, 32, kPool},
    {"TRIGGER_TYPE", 57, 39, 72, kTriggerType80, 56, kTriggerType54},
    {"TRIGGER_ATTACH", 58, 40, 12, kTriggerAttach},
    {"REPLICA_TYPE", 59, 41, 16, kReplicaType},
    {"REPLICA", 60, 42, 24, kReplica80, 24, kReplica54},
    {"EPOCH_ROW", 61, 43, 12, kEpochRow},
    {"EXPORT_ROW", 62, 44, 20, kExportRow80, 16, kExportRow54},
    {"OPLOG_ENTRY", 63, 45, 64, kOplog80, 56, kOplog54},
    {"ACTIVITY_TYPE", 64, 46, 32, kActivityType},
    {"ACTIVITY", 65, 47, 96, kActivity},
    {"ACTIVITY_2", 66, 48, 32, kActivityTimes, 0, {}, area::one, false, "ACTIVITY_TIMES"},
    {"ACTIVITY_3", 67, 49, 12, kActivityUser, 0, {}, area::one, false, "ACTIVITY_USER_LINK"},
    {"DOMAIN", 68, 50, 24, kDomain},
    {"USER_INFO", 69, 51, 40, kUserInfo},
    {"USER_INFO_2", 70, 52, 24, kUserInfo2, 0, {}, area::one, false, "USER_IDENTITY"},
    {"WORK_ENTRY", 71, 53, 16, kWorkEntry},
    {"STATE", 72, 54, 8, kRefCounted},
    {"ROLE", 73, 55, 8, kRefCounted},
    {"ROLE_MAP_ENTRY", 74, 56, 128, kRoleMapEntry},
    {"PROCDEF", 75, 57, 40, kProcdef},
    {"PROCDEF_2", 76, 58, 16, kProcdefLib, 0, {}, area::one, false, "PROCDEF_SUBR_LIB"},
    {"PROC_RULE", 77, 59, 104, kProcRule},
    {"PROC_SELECTOR", 78, 60, 28, kProcSelector},
    {"PROCESS", 79, 61, 40, kProcAction, 0, {}, area::one, false, "PROC_ACTION"},
    {"PROC_VAR", 80, 62, 128, kProcVar},
    {"CHECKPOINT", 81, 63, 40, kCheckpoint},
    {"TASK", 82, -1, 24, kTask},
    {"TASK_LINK", 83, -1, 12, kTaskLink},
};

// Sets, every one inserting last.  SYSTEM owns the sets the record layer
// walks without making an owner current.
inline constexpr sdef kSets[] = {
    {"SET_DB_CTRL", 0, 0, "SYSTEM", "DB_CTRL"},
    {"SET_POLICY_ENTRIES", 1, -1, "SEC_POLICY_MTYPE", "SEC_POLICY_ENTRY"},
    {"SET_ROLE_MEMBERS", 2, -1, "SEC_ROLE_BINDING", "SEC_ROLE_MEMBER"},
    {"SET_ROLE_BINDINGS", 3, -1, "SEC_ROLEMAP", "SEC_ROLE_BINDING"},
    {"SET_COMPONENT_BASELINES", 4, -1, "TQX_COMPONENT", "TQX_BASELINE"},
    {"SET_TIMELINE_BASELINES", 5, -1, "TQX_TIMELINE", "TQX_BASELINE"},
    {"SET_STREAM_ACTIVITIES", 6, -1, "TQX_STREAM", "TQX_ACTIVITY"},
    {"SET_STREAM_CHILDREN", 7, -1, "TQX_STREAM", "TQX_STREAM"},
    {"SET_STREAM_TIMELINES", 8, -1, "TQX_STREAM", "TQX_TIMELINE"},
    {"SET_PROJECT_STREAMS", 9, -1, "TQX_PROJECT", "TQX_STREAM"},
    {"SET_PROJECT_STREAM_TEMPLATES", 10, -1, "TQX_PROJECT", "TQX_STREAM"},
    {"SET_FOLDER_PROJECTS", 11, -1, "TQX_FOLDER", "TQX_PROJECT"},
    {"SET_FOLDER_FOLDERS", 12, -1, "TQX_FOLDER", "TQX_FOLDER"},
    {"SET_FOLDER_PROJECT_TEMPLATES", 13, -1, "TQX_FOLDER", "TQX_PROJECT"},
    {"SET_DO_NAMES", 14, 1, "DERIVED_OBJ", "DO_NAME"},
    {"SET_STRANDED_CRS", 15, 2, "SYSTEM", "CONFIG_REC"},
    {"SET_CR_DO_LINKS", 16, 3, "CONFIG_REC", "CR_DO_LINK"},
    {"SET_ACTIVITY_USERS", 17, 4, "ACTIVITY", "ACTIVITY_3"},
    {"SET_USER_IDENTITIES", 18, 5, "USER_INFO", "USER_INFO_2"},
    {"SET_PROCDEF_LIBRARIES", 19, 6, "PROCDEF", "PROCDEF_2"},
    {"SET_RULE_SELECTORS", 20, 7, "PROC_RULE", "PROC_SELECTOR"},
};

// The record types whose area lock covers each area (their data and key
// files hold every record type and key of the area).
inline constexpr const char *kArea1Locks80[] = {"DERIVED_OBJ", "ATTR_VALUE", "TQX_STREAM", "SLINK_TEXT"};
// The names must match rows of kRecords that exist in this schema. TQX_STREAM, listed for schema
// 80, has no schema 54 number and so cannot appear here.
inline constexpr const char *kArea1Locks54[] = {"SLINK_TEXT", "ATTR_VALUE"};
// One list serves both schemas, as DO_LINK_TOTAL exists in each and lies in area two.
inline constexpr const char *kArea2Locks[] = {"DO_LINK_TOTAL"};

}  // namespace db__sch
