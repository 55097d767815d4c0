// Source paths of the record-layer modules, as messages print them.
//
// A module that reports refusals adds its own constant here; messages name
// it, never __FILE__.
#pragma once

// Holds the path texts that record-layer code passes along with its error reports, one constant
// per module. They are inline constexpr arrays, so many sources can include this header and still
// share one definition of each. The texts are fixed labels, not locations to open: they carry no
// file extension and leave out the core directory, so code in lib/db/core/db__seq.cpp reports
// itself as "lib/db/db__seq". Changing a text changes what the messages print.
inline constexpr char DB__SRC_ERR[] = "lib/db/db__err";
inline constexpr char DB__SRC_CURSOR[] = "lib/db/db__cursor";
inline constexpr char DB__SRC_DBID_LIST[] = "lib/db/db__dbid_list";
inline constexpr char DB__SRC_KIND[] = "lib/db/db__kind";
inline constexpr char DB__SRC_FWD[] = "lib/db/db__fwd";
// The text has a single underscore after db here, unlike its neighbours, so it can't be built from
// a common prefix.
inline constexpr char DB__SRC_HANDLE[] = "lib/db/db_handle";
// Passed by db__stats.cpp to db__err_internal and db__err_fatal, together with __LINE__.
inline constexpr char DB__SRC_STATS[] = "lib/db/db__stats";
inline constexpr char DB__SRC_MISC[] = "lib/db/db__misc";
inline constexpr char DB__SRC_SEQ[] = "lib/db/db__seq";
inline constexpr char DB__SRC_MISC_COMMON[] = "lib/db/db__misc_common";
inline constexpr char DB__SRC_STR[] = "lib/db/db__str";
inline constexpr char DB__SRC_STR_FILE[] = "lib/db/db__str_file";
inline constexpr char DB__SRC_OBJ[] = "lib/db/db__obj";
inline constexpr char DB__SRC_OBJ_COMMON[] = "lib/db/db__obj_common";
inline constexpr char DB__SRC_TYPE[] = "lib/db/db__type";
inline constexpr char DB__SRC_VOB[] = "lib/db/db__vob";
inline constexpr char DB__SRC_VIEW[] = "lib/db/db__view";
inline constexpr char DB__SRC_CTRL[] = "lib/db/db__ctrl";
inline constexpr char DB__SRC_CTRL_SD[] = "lib/db/db__ctrl_sd";
inline constexpr char DB__SRC_STREAM[] = "lib/db/db__stream";
inline constexpr char DB__SRC_PROJECT[] = "lib/db/db__project";
inline constexpr char DB__SRC_FOLDER[] = "lib/db/db__folder";
inline constexpr char DB__SRC_BASELINE[] = "lib/db/db__baseline";
inline constexpr char DB__SRC_COMPONENT[] = "lib/db/db__component";
inline constexpr char DB__SRC_TIMELINE[] = "lib/db/db__timeline";
inline constexpr char DB__SRC_ACTIVITY[] = "lib/db/db__activity";
inline constexpr char DB__SRC_ROLE[] = "lib/db/db__role";
inline constexpr char DB__SRC_PROC[] = "lib/db/db__proc";
inline constexpr char DB__SRC_PROC_XDR[] = "lib/db/db__proc_xdr";
inline constexpr char DB__SRC_CHECKPOINT[] = "lib/db/db__checkpoint";
inline constexpr char DB__SRC_CACHE[] = "lib/db/db__cache";
// Constant and text differ here, so look up the text rather than derive it from the name.
inline constexpr char DB__SRC_DB4_DL[] = "lib/db/db4";
inline constexpr char DB__SRC_SECURITY[] = "lib/db/db__security";
inline constexpr char DB__SRC_EVENT[] = "lib/db/db__event";
inline constexpr char DB__SRC_TASK[] = "lib/db/db__task";
inline constexpr char DB__SRC_DUMP[] = "lib/db/db__dump";
inline constexpr char DB__SRC_LOAD[] = "lib/db/db__load";
