// Type-manager operations that create and delete container data (trace
// and messages "vob/tsop"): manager selection, container pathnames, the
// creation of an element's, a branch's and a version's container, the
// deletion of branches and versions, and the preparation and cleanup
// around cleartext construction.
//
// A manager is an outside program (lib/mgrs/mgrs.h) handed a vector whose
// first slot the invoker fills: sizes as lower-case hex without prefix,
// counts in decimal, oids in tbs_oid_to_str form.  New data always goes
// into a temporary source container (pool_tmp.h) that is made permanent
// ("<manager id>-<dense oid of B>") or deleted before the call returns;
// local temporary files ("tsop", O_EXCL, 0600, in the process's private
// directory) are removed and transfer handles freed on every path.
// Directory elements use the manager "directory"; other names have blanks
// and tabs turned into "_"; only "whole_copy" is the whole-copy manager,
// which keeps each version's data unchanged and never runs.
//
// Result kinds: 1 nothing to do, 2 new container (answer 104 or whole
// copy), 3 none (answer 102, whole-copy branch, failure), 4 new container
// (answer 103); a failed delete leaves 0.  Every operation refuses inside
// a database transaction (1001), creating an element too.  The cleanup
// takes only a temporary leaf "<h>/<h>/tmp_<pid>.<n>[.<k>]" and a final
// leaf equal to the cleartext name of the record's version (a plain
// extension), else 1072 and nothing is renamed or removed.
//
// The operations that read versions: compare, merge (with the trivial
// merge that needs no manager), annotate (into a file of the private
// directory only), and the container information a manager lists.
//
// Display modes 1 plain, 2 "-window" (not for the graphical operations), 3
// "-tiny"; output formats 4 none, 5 "-serial", 6 "-diff", 7 "-hstack", 8
// "-vstack"; merge query modes 9 "-q", 10 none, 11 "-qall", 12 "-abort",
// 13 "-qntrivial".  Anything else, extra options over 511 bytes or a vector
// over 200 entries (with its null) is 1072 and nothing runs.  Without an
// element type compare and merge use "text_file_delta".
//
// The trivial merge creates its output O_CREAT|O_EXCL|O_NOFOLLOW (an
// existing name, a link too, is refused and left alone), then copies the
// chosen contributor onto it.
//
// Container information: lines of blank- or tab-separated tokens, each
// read with at most 1023 characters (the newline, when present, dropped):
//   E <elem oid> <oid|NIL> <size|NIL>
//   B <branch oid> <oid|NIL> <oid|NIL> <number|NIL> <size|NIL>
//   V <version oid> <number|NIL> <oid|NIL> <size|NIL>
// numbers and sizes in hex; a NIL size is 0 with the mark 2.  A later E
// replaces an earlier one; B and V append; at least one V is needed.  The
// record and everything in it live in one area that tsop_info_free deletes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/names/tbs_fstat.h"

struct vobinfo_t;

enum : int { TSOP_KIND_NONE_NEEDED = 1, TSOP_KIND_NEW = 2, TSOP_KIND_NO_NEW = 3, TSOP_KIND_NEW_103 = 4 };

tbs_status_t tsop_find_mgr_name(vobinfo_t *vobh, tbs_dbid_t eltype, size_t size, char *buf,
                                int *whole_copy);
tbs_status_t tsop_uses_wc_mgr(vobinfo_t *vobh, tbs_dbid_t eltype, int *whole_copy);
tbs_status_t tsop_mgr_supports_lfs(vobinfo_t *vobh, tbs_dbid_t eltype, int *large);
// False for "whole_copy", "z_whole_copy" and "_ms_word" only.
bool tsop_mgr_reads_cont(const char *mgr);
// The pathname the manager works on and whether it must be transferred.
tbs_status_t tsop_get_cont_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *leaf, size_t size,
                                 char *buf, int *xfer);

tbs_status_t tsop_create_element(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, tbs_fstat_full_t *fstat, size_t leaf_size,
                                 char *leaf);
tbs_status_t tsop_create_branch(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                const tbs_oid_t *b, const tbs_oid_t *c, const tbs_oid_t *d,
                                uint32_t n, const char *src_leaf, tbs_fstat_full_t *fstat,
                                size_t leaf_size, char *leaf, int *kind);
tbs_status_t tsop_create_version(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                 uint64_t size, const tbs_oid_t *elem, const tbs_oid_t *a,
                                 const tbs_oid_t *b, uint32_t n, const tbs_oid_t *c,
                                 const tbs_oid_t *d, uint32_t m, const char *pred_leaf,
                                 const char *data, tbs_fstat_full_t *fstat, int identical_ok,
                                 size_t leaf_size, char *leaf, int *kind);
tbs_status_t tsop_delete_branches_versions(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                           const tbs_oid_t *elem, const tbs_oid_t *branches,
                                           int nbranches, const tbs_oid_t *versions,
                                           int nversions, const char *src_leaf,
                                           tbs_fstat_db_t *fstat, size_t leaf_size, char *leaf,
                                           int *kind);

// The manager's name; *use_src set when it reads the source container
// directly, else a temporary cleartext container for the oid is created
// in the cleartext pool and its pool-relative name written.
tbs_status_t tsop_construct_ver_prep(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                     const tbs_oid_t *oid, const tbs_fstat_db_t *fstat,
                                     int *use_src, size_t mgr_size, char *mgr, size_t tmp_size,
                                     char *tmp);
// The use-source answer of the preparation, creating nothing.
tbs_status_t tsop_get_use_src_cont(vobinfo_t *vobh, tbs_dbid_t eltype, tbs_dbid_t cltxt_pool,
                                   const tbs_oid_t *oid, int *use_src);
// Makes the temporary container permanent as keep (an existing one
// counts: 1067 is success), else deletes it.
tbs_status_t tsop_construct_ver_cleanup(vobinfo_t *vobh, tbs_dbid_t cltxt_pool,
                                        vob_cltxt_info_t *ctx, const char *tmp,
                                        const char *keep);

struct tsop_info_elem_t {
    tbs_oid_t oid;
    uint32_t size_absent;
    tbs_oid_t second;
    uint64_t size;
};
struct tsop_info_branch_t {
    tbs_oid_t oid;
    uint32_t size_absent;
    tbs_oid_t third;
    uint32_t number;
    tbs_oid_t second;
    uint64_t size;
};
struct tsop_info_ver_t {
    tbs_oid_t oid;
    uint32_t size_absent;
    uint32_t number;
    tbs_oid_t second;
    uint64_t size;
};
struct tsop_info_t {
    stg_area_t *area;
    char *cont_pname;
    uint32_t nversions;
    tsop_info_ver_t **versions;
    uint32_t nbranches;
    tsop_info_branch_t **branches;
    tsop_info_elem_t *elem;
};

tbs_status_t tsop_compare(vobinfo_t *vobh, tbs_dbid_t eltype, int graphical, const char *options,
                          int display, int format, int columns, int nfiles, const char **files,
                          int nnames, const char **names, int *identical);
tbs_status_t tsop_merge(vobinfo_t *vobh, tbs_dbid_t eltype, int graphical, const char *base,
                        const char *output, int query, const char *options, int display,
                        int format, int columns, int nfiles, const char **files, int nnames,
                        const char **names, int *out_flag);
// 0 with *written set when the merge was trivial and the output written.
tbs_status_t tsop_trivial_merge(const char *base, const char *output, int nfiles,
                                const char **files, const char **names, int copy, int *written);
// Runs construct_version on source and cleartext (each base joined with
// its leaf when one is given): answer 101 sets *use_src, 102 clears it, 2
// is 1034.
tbs_status_t tsop_construct_ver_invoke(const char *mgr, const char *src_base, const char *src_leaf,
                                       const char *cl_base, const char *cl_leaf,
                                       const vob_cltxt_info_t *ctx, int *use_src);
// Runs the manager's annotate on the container (fetched when remote); the
// output value reaches the manager only as decimal text, never as a
// descriptor or a pathname.  The manager writes the annotation only into
// the new file tsop_annotation_pname(output) of the process's private
// directory (named in its environment, ORVO_MGR_ANNOTATION), which stays
// for the caller after a success and is removed after a failure.
tbs_status_t tsop_annotate(vobinfo_t *vobh, tbs_dbid_t eltype, const tbs_oid_t *oid,
                           tbs_dbid_t src_pool, const char *container, int all, void *output);
// The annotation file of an output value: "annotation.<decimal>" in the
// private directory ("" when there is none).
std::string tsop_annotation_pname(const void *output);
tbs_status_t tsop_get_cont_info(vobinfo_t *vobh, const char *mgr, const char *leaf,
                                tbs_dbid_t pool, tsop_info_t **out);
void tsop_info_free(tsop_info_t **info);

// A new empty record in its own area (null when out of memory).
tsop_info_t *tsop_info_new();
// Parses a manager's container-information text into info: 0, or 1001
// after message 12 (malformed line), 10 (no V line) or a read error.
tbs_status_t tsop_info_parse(FILE *in, const char *name, tsop_info_t *info);
