#pragma once
// Record reflection: the one run-time type description scheme of the program.
//
// Every C++ type the program needs to inspect at run time (node records,
// parameter kinds, simulator settings, enumerations, preferences) has exactly
// one `graph::Type_Info`, reached with `graph::type_of<T>()`. A type id is a
// pointer to it (`graph::Type_Id`) and types are compared by identity: two
// distinct C++ types never share a description, even when their layout is the
// same (`graph::Integer` is not `f64`).
//
// Kinds and what a description holds:
//   BOOL, INTEGER (size 1/2/4/8, `is_signed`), FLOAT (size 4/8)
//   ENUM      `elem` = the underlying integer, `members` = {name, value} in
//             declaration order
//   BIT_SET   `elem` = the enumeration, `key` = the storage integer
//   NAMED     a distinct type with exactly the layout of `elem` (its base)
//   ARRAY     fixed array (`T[N]` or `std::array<T, N>`): `elem`, `count`
//   RECORD    `fields` {name, type, offset, tags} in declaration order
//   STRING    std::string, accessed through `string_ops`
//   POINTER   typed pointer `T*` (`elem` = T); RAW_POINTER is `void*`
//   LIST      std::vector<T> (`elem` = T), accessed through `list_ops`
//   MAP       std::map<K, V> (`key`, `elem`), visited in ascending key order,
//             or std::unordered_map<K, V>, visited in its own order; `map_ops`
//   UNION     tagged union: payload at offset 0, tag at `tag_offset`;
//             `active_variant` answers the type held in the payload (or
//             nullptr); `variants` lists the possible types in tag order
//   ANY       `graph::Any`: a data pointer and a type id
//   TYPE_ID   `graph::Type_Id`; PROCEDURE any function pointer
//   MATRIX    `graph::Matrix<T, R, C>`: `elem`, `rows`, `count` = R * C,
//             column-major; QUATERNION `graph::Quaternion<T>` (x, y, z, w)
//
// Named kinds (RECORD, ENUM, NAMED) carry a `name`, a `package` and a
// declaration `place`. `type_to_string` prints types the way messages and the
// registry show them: bare names for named kinds ("Node_Simulation",
// "Integer"), composite forms for the others ("[3]f64", "^Node",
// "[dynamic]string", "map[i64]bool"). The qualified form is `package.name`.
//
// Describing a type. Scalars, strings, arrays, pointers, vectors, maps, bit
// sets, matrices and quaternions are described automatically. Records,
// enumerations, distinct named types and tagged unions are described once, in
// a .cpp file, by defining the hook
//     const graph::Type_Info* describe_type(graph::Type_Tag<T>);
// which is declared in T's own header, in T's namespace (it is found by
// argument-dependent lookup). The macros below define it:
//     GRAPH_DESCRIBE_RECORD(T, "package", GRAPH_FIELD(a), GRAPH_FIELD_TAGGED(b, "no_hash"))
//     GRAPH_DESCRIBE_ENUM(E, "package", {"First", E::First}, {"Second", E::Second})
//     GRAPH_DESCRIBE_NAMED(Integer, "graph", f64)
// GRAPH_DESCRIBE_RECORD_AS gives a display name other than the spelling
// ("Node_Oscillator($NODE=Node)"), GRAPH_BASE(node, graph::Node) describes a
// record's first base class as a field at offset 0 tagged "base", and
// `detail::union_info` builds a tagged union's description. Descriptions are
// built once, on first use, under a process-wide lock; a record may refer to
// itself through pointers.
// A described record owning memory (strings, vectors, maps) is constructed
// (to zero/empty) and destroyed through `construct`/`destroy` of its
// description, never by clearing or copying bytes.
//
// Tags are text: a space-separated list of words ("no_hash do_not_serialize");
// `Field_Info::has_tag` tests one word.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <unordered_map>
#include <new>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qts/bit_set.h"

namespace graph {

using f32 = float;
using f64 = double;
using i32 = int32_t;
using i64 = int64_t;
using u8 = uint8_t;
using u64 = uint64_t;

enum class Type_Kind : uint8_t {
  BOOL,
  INTEGER,
  FLOAT,
  ENUM,
  BIT_SET,
  NAMED,
  ARRAY,
  RECORD,
  STRING,
  POINTER,
  RAW_POINTER,
  LIST,
  MAP,
  UNION,
  ANY,
  MATRIX,
  QUATERNION,
  PROCEDURE,
  TYPE_ID,
};

struct Type_Info;
using Type_Id = const Type_Info*;

template <typename T>
struct Type_Tag {};

struct Field_Info {
  std::string_view name;
  Type_Id type = nullptr;
  size_t offset = 0;
  std::string_view tags;  // space-separated words

  bool has_tag(std::string_view tag) const;
};

struct Enum_Member {
  std::string_view name;
  int64_t value = 0;
};

// Generic access to containers whose layout belongs to the standard library.
struct String_Ops {
  std::string_view (*get)(const void* s);
  void (*set)(void* s, std::string_view value);
};
struct List_Ops {
  size_t (*len)(const void* list);
  void* (*data)(void* list);  // element storage, `len` elements of `elem`
  void (*resize)(void* list, size_t n);  // new elements constructed empty
  size_t (*capacity)(const void* list);  // elements the storage has room for
};
struct Map_Ops {
  size_t (*len)(const void* map);
  // Calls `visit` for every entry in ascending key order.
  void (*each)(const void* map, void* user, void (*visit)(void* user, const void* key, const void* value));
  // Inserts (or finds) the entry of `key` and returns its value.
  void* (*at)(void* map, const void* key);
  // What one entry takes on the heap besides what its key and value hold:
  // the key and value themselves and the container's links (and, in a hash
  // map, its share of the buckets).
  size_t entry_bytes = 0;
};

struct Type_Info {
  Type_Kind kind = Type_Kind::BOOL;
  std::string_view name;     // named kinds only
  std::string_view package;  // named kinds only
  std::string_view place;    // where the description was declared ("src/graph/values.cpp:12")
  size_t size = 0;
  size_t align = 1;
  bool is_signed = false;  // INTEGER, and ENUM through its underlying integer
  bool trivial = true;     // constructed by zeroing, destroyed by nothing, copied by bytes
  Type_Id elem = nullptr;  // see the kinds above
  Type_Id key = nullptr;   // MAP key, BIT_SET storage
  size_t count = 0;        // ARRAY length, MATRIX R * C
  size_t rows = 0;         // MATRIX
  size_t tag_offset = 0;   // UNION
  std::span<const Field_Info> fields;
  std::span<const Enum_Member> members;
  std::span<const Type_Id> variants;
  Type_Id (*active_variant)(const void* value) = nullptr;  // UNION
  void (*construct)(void* p) = nullptr;  // empty: zero the bytes
  void (*destroy)(void* p) = nullptr;    // empty: nothing to release
  void (*copy)(void* dst, const void* src) = nullptr;  // empty: copy the bytes
  const String_Ops* string_ops = nullptr;
  const List_Ops* list_ops = nullptr;
  const Map_Ops* map_ops = nullptr;
};

// ---------------------------------------------------------------- values

// A data pointer with the type id of what it points at.
struct Any {
  void* data = nullptr;
  Type_Id id = nullptr;
};

template <typename T, size_t R, size_t C>
struct Matrix {
  static constexpr size_t ROWS = R;
  std::array<T, R * C> m{};  // column-major
};

template <typename T>
struct Quaternion {
  T x{}, y{}, z{}, w{1};
};

// ---------------------------------------------------------------- queries

// The type id of a pointer to `elem`: the same id as `type_of<T*>()`.
Type_Id pointer_type_of(Type_Id elem);
// Follows NAMED types to their base.
Type_Id base_type(Type_Id t);
std::string type_to_string(Type_Id t);
// "package.name" for named kinds; the bare form otherwise.
std::string type_qualified_name(Type_Id t);
// Looks a field up by exact, case-sensitive name; nullptr when absent.
const Field_Info* find_record_field(Type_Id record, std::string_view name);
// Name of the enumerator with `value`; empty when there is none.
std::string_view enum_member_name(Type_Id e, int64_t value);
// Reads an integer of any width and signedness (INTEGER, ENUM, BIT_SET storage).
int64_t read_integer(Type_Id t, const void* p);
void write_integer(Type_Id t, void* p, int64_t value);

// Constructs (zero/empty) and destroys a value of `t` in place.
void construct_value(Type_Id t, void* p);
void destroy_value(Type_Id t, void* p);
// Copies a value of `t` over an already constructed one, deeply for strings,
// lists and maps.
void copy_value(Type_Id t, void* dst, const void* src);

// The heap bytes a value of `t` owns beyond its own `t->size`: the storage
// of its strings, lists and maps and what their elements own in turn.
// Pointers are not followed (what they point at has an owner of its own),
// nor is a union's payload of a type it does not name.
size_t value_held_bytes(Type_Id t, const void* p);

// One line per field of a record: "<name> <offset> <size>". Used to
// compare the descriptions with the compiler's debug information.
std::string dump_record_layout(Type_Id record);

// ---------------------------------------------------------------- building

namespace detail {

Type_Info* new_type_info();  // lives for the process
// "ns::Inner::Name" -> "Name"
constexpr std::string_view last_name(std::string_view spelled) {
  size_t at = spelled.rfind("::");
  return at == std::string_view::npos ? spelled : spelled.substr(at + 2);
}
std::string_view intern(std::string_view s);
std::string_view place_of(const std::source_location& loc);

template <typename T>
void construct_proc(void* p) {
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_all_extents_t<T>;
    std::uninitialized_value_construct_n(static_cast<E*>(p), sizeof(T) / sizeof(E));
  } else {
    new (p) T();
  }
}
template <typename T>
void destroy_proc(void* p) {
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_all_extents_t<T>;
    std::destroy_n(static_cast<E*>(p), sizeof(T) / sizeof(E));
  } else {
    static_cast<T*>(p)->~T();
  }
}

template <typename T>
void copy_proc(void* dst, const void* src) {
  *static_cast<T*>(dst) = *static_cast<const T*>(src);
}

template <typename T>
Type_Info* base_info(Type_Kind kind) {
  Type_Info* t = new_type_info();
  t->kind = kind;
  t->size = sizeof(T);
  t->align = alignof(T);
  constexpr bool trivial = std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T> &&
                           std::is_trivially_copyable_v<T>;
  t->trivial = trivial;
  if constexpr (!trivial) {
    t->construct = construct_proc<T>;
    t->destroy = destroy_proc<T>;
    if constexpr (std::is_copy_assignable_v<T>) t->copy = copy_proc<T>;
  }
  return t;
}

Type_Id scalar_info(Type_Kind kind, size_t size, bool is_signed);
Type_Id pointer_to(Type_Id elem);
Type_Id string_info();
Type_Id raw_pointer_info();

template <typename T>
struct Is_Std_Array : std::false_type {};
template <typename T, size_t N>
struct Is_Std_Array<std::array<T, N>> : std::true_type {};
template <typename T>
struct Is_Vector : std::false_type {};
template <typename T, typename A>
struct Is_Vector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct Is_Map : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct Is_Map<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename H, typename E, typename A>
struct Is_Map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <typename T>
struct Is_Ordered_Map : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct Is_Ordered_Map<std::map<K, V, C, A>> : std::true_type {};
template <typename T>
struct Is_Bit_Set : std::false_type {};
template <typename E, typename S>
struct Is_Bit_Set<Bit_Set<E, S>> : std::true_type {
  using Enum = E;
  using Storage = S;
};
template <typename T>
struct Is_Matrix : std::false_type {};
template <typename T, size_t R, size_t C>
struct Is_Matrix<Matrix<T, R, C>> : std::true_type {};
template <typename T>
struct Is_Quaternion : std::false_type {};
template <typename T>
struct Is_Quaternion<Quaternion<T>> : std::true_type {};

template <typename T>
concept Has_Description = requires { describe_type(Type_Tag<T>{}); };

}  // namespace detail

template <typename T>
Type_Id type_of();

namespace detail {

// Descriptions are built under one process-wide recursive lock. A record's
// description is published to its own builder (`building`) before its fields
// are described, so records may refer to themselves through pointers.
template <typename T>
struct Type_Slot {
  static inline std::atomic<Type_Id> id{nullptr};
  static inline Type_Id building = nullptr;  // read and written under the lock
};
void build_lock();
void build_unlock();

template <typename T>
Type_Id make_type() {
  using namespace std;
  if constexpr (is_same_v<T, bool>) {
    return scalar_info(Type_Kind::BOOL, 1, false);
  } else if constexpr (Has_Description<T>) {
    return describe_type(Type_Tag<T>{});
  } else if constexpr (is_integral_v<T>) {
    return scalar_info(Type_Kind::INTEGER, sizeof(T), is_signed_v<T>);
  } else if constexpr (is_floating_point_v<T>) {
    return scalar_info(Type_Kind::FLOAT, sizeof(T), true);
  } else if constexpr (is_same_v<T, std::string>) {
    return string_info();
  } else if constexpr (is_same_v<T, void*> || is_same_v<T, const void*>) {
    return raw_pointer_info();
  } else if constexpr (is_same_v<T, Type_Id>) {
    return base_info<T>(Type_Kind::TYPE_ID);
  } else if constexpr (is_pointer_v<T> && is_function_v<remove_pointer_t<T>>) {
    return base_info<T>(Type_Kind::PROCEDURE);
  } else if constexpr (is_pointer_v<T>) {
    return pointer_to(type_of<remove_cv_t<remove_pointer_t<T>>>());
  } else if constexpr (is_array_v<T>) {
    Type_Info* t = base_info<T>(Type_Kind::ARRAY);
    t->elem = type_of<remove_extent_t<T>>();
    t->count = extent_v<T>;
    return t;
  } else if constexpr (Is_Std_Array<T>::value) {
    Type_Info* t = base_info<T>(Type_Kind::ARRAY);
    t->elem = type_of<typename T::value_type>();
    t->count = tuple_size_v<T>;
    return t;
  } else if constexpr (Is_Vector<T>::value) {
    using E = typename T::value_type;
    static const List_Ops ops = {
        [](const void* l) { return static_cast<const T*>(l)->size(); },
        [](void* l) -> void* { return static_cast<T*>(l)->data(); },
        [](void* l, size_t n) { static_cast<T*>(l)->resize(n); },
        [](const void* l) { return static_cast<const T*>(l)->capacity(); },
    };
    Type_Info* t = base_info<T>(Type_Kind::LIST);
    t->elem = type_of<E>();
    t->list_ops = &ops;
    return t;
  } else if constexpr (Is_Map<T>::value) {
    using K = typename T::key_type;
    using V = typename T::mapped_type;
    static const Map_Ops ops = {
        [](const void* m) { return static_cast<const T*>(m)->size(); },
        [](const void* m, void* user, void (*visit)(void*, const void*, const void*)) {
          for (const auto& [k, v] : *static_cast<const T*>(m)) visit(user, &k, &v);
        },
        [](void* m, const void* k) -> void* { return &(*static_cast<T*>(m))[*static_cast<const K*>(k)]; },
        // A tree node links to its parent and two children and keeps its
        // colour; a hash node links to the next and keeps a bucket pointer.
        (Is_Ordered_Map<T>::value ? 4 : 3) * sizeof(void*) + sizeof(typename T::value_type),
    };
    Type_Info* t = base_info<T>(Type_Kind::MAP);
    t->key = type_of<K>();
    t->elem = type_of<V>();
    t->map_ops = &ops;
    return t;
  } else if constexpr (Is_Bit_Set<T>::value) {
    Type_Info* t = base_info<T>(Type_Kind::BIT_SET);
    t->elem = type_of<typename Is_Bit_Set<T>::Enum>();
    t->key = type_of<typename Is_Bit_Set<T>::Storage>();
    return t;
  } else if constexpr (Is_Matrix<T>::value) {
    Type_Info* t = base_info<T>(Type_Kind::MATRIX);
    t->elem = type_of<typename decltype(T::m)::value_type>();
    t->count = tuple_size_v<decltype(T::m)>;
    t->rows = T::ROWS;
    return t;
  } else if constexpr (Is_Quaternion<T>::value) {
    Type_Info* t = base_info<T>(Type_Kind::QUATERNION);
    t->elem = type_of<decltype(T::x)>();
    t->count = 4;
    return t;
  } else if constexpr (is_same_v<T, Any>) {
    Type_Info* t = base_info<T>(Type_Kind::ANY);
    return t;
  } else {
    static_assert(sizeof(T) == 0, "type has no description: define describe_type(graph::Type_Tag<T>)");
    return nullptr;
  }
}

// Record building: the shell first (visible to the record's own fields),
// then the fields.
template <typename T>
Type_Info* record_shell(std::string_view name, std::string_view package, const std::source_location& loc) {
  Type_Info* t = base_info<T>(Type_Kind::RECORD);
  t->name = intern(name);
  t->package = intern(package);
  t->place = place_of(loc);
  Type_Slot<T>::building = t;
  return t;
}
void set_fields(Type_Info* record, std::initializer_list<Field_Info> fields);

template <typename E>
struct Enum_Entry {
  std::string_view name;
  E value;
};

template <typename E>
Type_Info* enum_info(std::string_view name, std::string_view package, std::initializer_list<Enum_Entry<E>> list,
                     const std::source_location& loc) {
  using U = std::underlying_type_t<E>;
  Type_Info* t = base_info<E>(Type_Kind::ENUM);
  t->name = intern(name);
  t->package = intern(package);
  t->place = place_of(loc);
  t->elem = type_of<U>();
  t->is_signed = std::is_signed_v<U>;
  Enum_Member* m = new Enum_Member[list.size()];
  size_t i = 0;
  for (const auto& e : list) m[i++] = {e.name, int64_t(static_cast<U>(e.value))};
  t->members = {m, list.size()};
  return t;
}

template <typename T, typename Base>
Type_Info* named_info(std::string_view name, std::string_view package, const std::source_location& loc) {
  static_assert(sizeof(T) == sizeof(Base) && alignof(T) == alignof(Base), "a named type has its base's layout");
  Type_Info* t = base_info<T>(Type_Kind::NAMED);
  t->name = intern(name);
  t->package = intern(package);
  t->place = place_of(loc);
  t->elem = type_of<Base>();
  return t;
}

template <typename Self, typename Base>
Field_Info base_field(std::string_view name) {
  static_assert(std::is_base_of_v<Base, Self> && !std::is_polymorphic_v<Self>,
                "a described base is the first, non-virtual base of a plain record");
  return Field_Info{name, type_of<Base>(), 0, "base"};
}

// Tagged unions: `variants` in tag order (tag 1 is the first).
template <typename T>
Type_Info* union_info(std::string_view name, std::string_view package, size_t tag_offset,
                      std::initializer_list<Type_Id> variants, Type_Id (*active_variant)(const void*),
                      const std::source_location& loc) {
  Type_Info* t = base_info<T>(Type_Kind::UNION);
  t->name = intern(name);
  t->package = intern(package);
  t->place = place_of(loc);
  t->tag_offset = tag_offset;
  Type_Id* v = new Type_Id[variants.size()];
  size_t i = 0;
  for (Type_Id id : variants) v[i++] = id;
  t->variants = {v, variants.size()};
  t->active_variant = active_variant;
  return t;
}

}  // namespace detail

// One description per type, built on first use.
template <typename T>
Type_Id type_of() {
  using U = std::remove_cv_t<T>;
  using Slot = detail::Type_Slot<U>;
  if (Type_Id id = Slot::id.load(std::memory_order_acquire)) return id;
  detail::build_lock();
  Type_Id id = Slot::id.load(std::memory_order_relaxed);
  if (!id) id = Slot::building;  // a record's field naming the record itself
  if (!id) {
    id = detail::make_type<U>();
    Slot::building = nullptr;
    Slot::id.store(id, std::memory_order_release);
  }
  detail::build_unlock();
  return id;
}

}  // namespace graph

#define GRAPH_FIELD_TAGGED(f, tags) \
  ::graph::Field_Info { #f, ::graph::type_of<decltype(Self::f)>(), __builtin_offsetof(Self, f), tags }
#define GRAPH_FIELD(f) GRAPH_FIELD_TAGGED(f, "")
// A record's first base class, described as a field at offset 0 tagged "base"
// (node records: GRAPH_BASE(node, graph::Node)).
#define GRAPH_BASE(name, Base) ::graph::detail::base_field<Self, Base>(#name)

// Field offsets of records that hold library types (std::string...) are well
// defined for the compiler we use; the warning is only about portability.
#define GRAPH_DESCRIBE_RECORD_AS(T, display_name, package, ...)                                               \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") const ::graph::Type_Info* \
  describe_type(::graph::Type_Tag<T>) {                                                                        \
    using Self [[maybe_unused]] = T;                                                                           \
    ::graph::Type_Info* t = ::graph::detail::record_shell<T>(display_name, package, std::source_location::current()); \
    ::graph::detail::set_fields(t, {__VA_ARGS__});                                                             \
    return t;                                                                                                  \
  }                                                                                                            \
  _Pragma("GCC diagnostic pop")

// GRAPH_DESCRIBE_RECORD(ns::T, "package", GRAPH_FIELD(a), GRAPH_FIELD_TAGGED(b, "no_hash"), ...)
// The display name is the last component of T's spelling.
#define GRAPH_DESCRIBE_RECORD(T, package, ...) \
  GRAPH_DESCRIBE_RECORD_AS(T, ::graph::detail::last_name(#T), package, __VA_ARGS__)

// GRAPH_DESCRIBE_ENUM(ns::E, "package", {"A", ns::E::A}, {"B", ns::E::B})
#define GRAPH_DESCRIBE_ENUM(E, package, ...)                                                                   \
  const ::graph::Type_Info* describe_type(::graph::Type_Tag<E>) {                                              \
    return ::graph::detail::enum_info<E>(::graph::detail::last_name(#E), package, {__VA_ARGS__},                \
                                         std::source_location::current());                                      \
  }

// GRAPH_DESCRIBE_NAMED(ns::Integer, "graph", f64)
#define GRAPH_DESCRIBE_NAMED(T, package, ...)                                                                 \
  const ::graph::Type_Info* describe_type(::graph::Type_Tag<T>) {                                              \
    return ::graph::detail::named_info<T, __VA_ARGS__>(::graph::detail::last_name(#T), package,                        \
                                                std::source_location::current());                               \
  }
