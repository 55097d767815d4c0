// The two builds of a record-layer operation.  An operation is one template
// over the schema traits (S80, S54 of the generated layout header); its
// builds name_80 and name_54 are pointers to real instantiated functions.
//
// In the module's header, after the template's declaration:
//   DB__BUILDS(db__bra_sprout)                     both schemas hold it
//   DB__BUILD80_STUB54(db__stream_get_info, SRC)   schema 54 cannot: its
//       build prints message 87 and refuses (the module's stub list)
// In the module's source, after the definition:
//   DB__INSTANTIATE(db__bra_sprout)  /  DB__INSTANTIATE80(db__stream_get_info)
// Layout differences inside a shared template use `if constexpr` on the
// traits (S::v54 for the record code that schemas 54 and 53 share,
// S::addr_bytes, S::has_TQX_STREAM, ...).
//
// The schema-53 build (orvodb_ldb53, ORVO_DB_SCHEMA53=1, on the 32-bit
// engine) compiles the same sources for S53 alone: the layout header names
// S80 and S54 as S53 there, so every build pointer (name_80, name_54 and
// name_53) and every dispatch lands in the one S53 instantiation; an
// operation schema 54 lacks is the stub in all three.
//
// DB__BY_SCHEMA(h, op) picks the handle's build (54 or 53, else 80).  The
// schema-54 stub prints message 87 with the client string and directory,
// then message 24, and refuses the call.  Source paths in messages are the
// constants of db__src.h (lib/db/db__bra); a module adds its own.
#pragma once

#include "lib/db/core/db__err.h"
#include "lib/db/db__layout.h"

// The build of an operation that a schema lacks: message 87 with the
// client and directory, message 24 with Src and Line, and the call refused.
template <const char *Src, int Line, class F>
struct db__stub;
template <const char *Src, int Line, class R, class... A>
struct db__stub<Src, Line, R(db_handle_t *, A...)> {
    [[noreturn]] static R run(db_handle_t *h, A...) { db__err_schema_stub(h, Src, Line); }
};

#if ORVO_DB_SCHEMA53
#define DB__BUILDS(name)                              \
    inline constexpr auto name##_53 = &name<S53>;     \
    inline constexpr auto name##_80 = name##_53;      \
    inline constexpr auto name##_54 = name##_53
#define DB__BUILD80_STUB54(name, src)                                                 \
    inline constexpr auto name##_53 = &db__stub<src, __LINE__, decltype(name<S53>)>::run; \
    inline constexpr auto name##_80 = name##_53;                                      \
    inline constexpr auto name##_54 = name##_53
#define DB__INSTANTIATE(name) template decltype(name<S53>) name<S53>
#define DB__INSTANTIATE80(name) static_assert(true)
#define DB__BY_SCHEMA(h, name) ((void)(h), name##_53)
#else
#define DB__BUILDS(name)                              \
    inline constexpr auto name##_80 = &name<S80>;     \
    inline constexpr auto name##_54 = &name<S54>
#define DB__BUILD80_STUB54(name, src)                 \
    inline constexpr auto name##_80 = &name<S80>;     \
    inline constexpr auto name##_54 = &db__stub<src, __LINE__, decltype(name<S80>)>::run
#define DB__INSTANTIATE(name)                         \
    template decltype(name<S80>) name<S80>;           \
    template decltype(name<S54>) name<S54>
#define DB__INSTANTIATE80(name) template decltype(name<S80>) name<S80>

// The build of a handle's schema: _54 for 54, _80 for any other.
#define DB__BY_SCHEMA(h, name) (((h)->schema == 54 || (h)->schema == 53) ? name##_54 : name##_80)
#endif
