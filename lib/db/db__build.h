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
// traits (S::schema, S::has_TQX_STREAM, ...).
//
// DB__BY_SCHEMA(h, op) picks the handle's build (54, else 80).  The
// schema-54 stub prints message 87 with the client string and directory,
// then message 24, and refuses the call.  Source paths in messages are the
// constants of db__src.h (lib/db/db__bra); a module adds its own.
#pragma once

#include "lib/db/db__err.h"
#include "lib/db/db__layout.h"

template <const char *Src, int Line, class F>
struct db__stub54;
template <const char *Src, int Line, class R, class... A>
struct db__stub54<Src, Line, R(db_handle_t *, A...)> {
    [[noreturn]] static R run(db_handle_t *h, A...) { db__err_schema_stub(h, Src, Line); }
};

#define DB__BUILDS(name)                              \
    inline constexpr auto name##_80 = &name<S80>;     \
    inline constexpr auto name##_54 = &name<S54>
#define DB__BUILD80_STUB54(name, src)                 \
    inline constexpr auto name##_80 = &name<S80>;     \
    inline constexpr auto name##_54 = &db__stub54<src, __LINE__, decltype(name<S80>)>::run
#define DB__INSTANTIATE(name)                         \
    template decltype(name<S80>) name<S80>;           \
    template decltype(name<S54>) name<S54>
#define DB__INSTANTIATE80(name) template decltype(name<S80>) name<S80>

// The build of a handle's schema: _54 for 54, _80 for any other.
#define DB__BY_SCHEMA(h, name) ((h)->schema == 54 ? name##_54 : name##_80)
