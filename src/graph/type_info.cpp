/*
 * Builds run-time type descriptions and then names, searches and applies them. The `detail`
 * functions serve the `type_of` templates: a recursive lock serialises the first build of a type,
 * and the descriptions, field arrays and texts made here stay allocated, so an id remains a valid
 * pointer to compare. The remaining functions take a finished `Type_Id`, look at its kind or call
 * its function pointers, and work on untyped memory, so the caller must pass the id that matches
 * the bytes.
 */
#include "graph/type_info.h"

#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qts/runtime.h"
#include "qts/sync.h"

namespace graph {

// Compares whole words, so "hash" does not match the tags "no_hash do_not_serialize": the words
// tried are "no_hash", then "do_not_serialize".
bool Field_Info::has_tag(std::string_view tag) const {
  std::string_view rest = tags;
  while (!rest.empty()) {
    size_t sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    if (word == tag) return true;
    // The last word has no space after it. Without this exit `sp + 1` would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  return false;
}

namespace detail {

namespace {
// Recursive because building a record calls `type_of` for its fields on the same thread, which
// takes this lock again.
qts::Recursive_Mutex g_build_lock;
}  // namespace

void build_lock() { g_build_lock.lock(); }
void build_unlock() { g_build_lock.unlock(); }

// Runs after the field list has been evaluated, so the record's shell already exists while its
// field types are looked up. The array is owned by the description and stays allocated with it.
void set_fields(Type_Info* record, std::initializer_list<Field_Info> fields) {
  Field_Info* f = new Field_Info[fields.size()];
  size_t i = 0;
  for (const Field_Info& fi : fields) f[i++] = fi;
  record->fields = {f, fields.size()};
}

// Descriptions live for the whole process; they are reachable from the
// statics of `type_of` and never freed.
Type_Info* new_type_info() { return new Type_Info(); }

// Makes a fresh copy on each call, without looking for an equal text, so the result outlives a
// temporary such as the one in `place_of`. The copy has no terminating zero; use it with its size.
std::string_view intern(std::string_view s) {
  if (s.empty()) return {};
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::string_view place_of(const std::source_location& loc) {
  return intern(fmt::format("{}:{}", source_path_from_root(loc.file_name()), loc.line()));
}

Type_Id scalar_info(Type_Kind kind, size_t size, bool is_signed) {
  // Called once per C++ type from `type_of`; distinct C++ types of the same
  // size (long and long long) get distinct descriptions.
  Type_Info* t = new_type_info();
  // `trivial` keeps its default of true and the function pointers stay null, so scalars are zeroed
  // and copied as bytes.
  t->kind = kind;
  t->size = size;
  t->align = size;
  t->is_signed = is_signed;
  return t;
}

Type_Id string_info() {
  static const String_Ops ops = {
      [](const void* s) { return std::string_view(*static_cast<const std::string*>(s)); },
      [](void* s, std::string_view v) { static_cast<std::string*>(s)->assign(v); },
  };
  Type_Info* t = base_info<std::string>(Type_Kind::STRING);
  t->string_ops = &ops;
  return t;
}

// Pointer descriptions are made from their target's description, so that a
// pointer type can also be formed at run time from a type id.
Type_Id pointer_to(Type_Id elem) {
  // Separate from the build lock, since `pointer_type_of` gets here without it. `make_type`
  // arrives holding the build lock; nothing below takes that lock, so the two are not acquired in
  // opposite orders.
  static qts::Mutex lock;
  static auto* pointers = new std::unordered_map<Type_Id, Type_Id>();
  lock.lock();
  // A new key gets a null slot, filled just below. Keying by target makes `type_of<T*>()` and
  // `pointer_type_of(type_of<T>())` yield the same id.
  Type_Id& slot = (*pointers)[elem];
  if (!slot) {
    Type_Info* t = base_info<void*>(Type_Kind::POINTER);
    // Stores the target's id without reading through it, because the target may be a record whose
    // fields are not set yet.
    t->elem = elem;
    slot = t;
  }
  Type_Id result = slot;
  lock.unlock();
  return result;
}

// Returns a new description on each call; `type_of` keeps the first one, which is what makes the
// id unique.
Type_Id raw_pointer_info() { return base_info<void*>(Type_Kind::RAW_POINTER); }

}  // namespace detail

Type_Id pointer_type_of(Type_Id elem) { return detail::pointer_to(elem); }

Type_Id base_type(Type_Id t) {
  while (t && t->kind == Type_Kind::NAMED) t = t->elem;
  return t;
}

// Recurses through `elem`, `key` and `variants` but stops at records, enumerations and named
// types. A record that points to itself therefore prints as "^Node" instead of recursing forever.
std::string type_to_string(Type_Id t) {
  if (!t) return "nil";
  switch (t->kind) {
    case Type_Kind::BOOL:
      return "bool";
    case Type_Kind::INTEGER:
      return fmt::format("{}{}", t->is_signed ? 'i' : 'u', t->size * 8);
    case Type_Kind::FLOAT:
      return fmt::format("f{}", t->size * 8);
    case Type_Kind::STRING:
      return "string";
    case Type_Kind::RAW_POINTER:
      return "rawptr";
    case Type_Kind::ANY:
      return "any";
    case Type_Kind::TYPE_ID:
      return "typeid";
    case Type_Kind::PROCEDURE:
      return "proc";
    case Type_Kind::POINTER:
      return fmt::format("^{}", type_to_string(t->elem));
    case Type_Kind::ARRAY:
      return fmt::format("[{}]{}", t->count, type_to_string(t->elem));
    case Type_Kind::LIST:
      return fmt::format("[dynamic]{}", type_to_string(t->elem));
    case Type_Kind::MAP:
      return fmt::format("map[{}]{}", type_to_string(t->key), type_to_string(t->elem));
    case Type_Kind::BIT_SET:
      return fmt::format("bit_set[{}; {}]", type_to_string(t->elem), type_to_string(t->key));
    case Type_Kind::MATRIX:
      // Columns are derived from the element count: `count` 12 with `rows` 3 and f64 elements
      // gives "matrix[3, 4]f64".
      return fmt::format("matrix[{}, {}]{}", t->rows, t->count / t->rows, type_to_string(t->elem));
    case Type_Kind::QUATERNION:
      // Four components of `size * 8` bits each, so f32 elements give "quaternion128".
      return fmt::format("quaternion{}", t->elem->size * 32);
    case Type_Kind::UNION:
      if (t->name.empty()) {
        std::vector<std::string> names;
        for (Type_Id v : t->variants) names.push_back(type_to_string(v));
        // The doubled braces print literally, giving for example "union{i64, string}".
        return fmt::format("union{{{}}}", fmt::join(names, ", "));
      }
      return std::string(t->name);
    case Type_Kind::ENUM:
    case Type_Kind::NAMED:
    case Type_Kind::RECORD:
      return std::string(t->name);
  }
  return "?";
}

// Only the outermost type is qualified: a pointer to a named record has no name of its own and
// prints in its bare form.
std::string type_qualified_name(Type_Id t) {
  if (t && !t->name.empty() && !t->package.empty()) return fmt::format("{}.{}", t->package, t->name);
  return type_to_string(t);
}

// Searches the record's own list only. A described base counts as one field, so names inside it
// are not found here. Yields nullptr for a null id or a type that is not a record.
const Field_Info* find_record_field(Type_Id record, std::string_view name) {
  record = base_type(record);
  if (!record || record->kind != Type_Kind::RECORD) return nullptr;
  for (const Field_Info& f : record->fields)
    if (f.name == name) return &f;
  return nullptr;
}

std::string_view enum_member_name(Type_Id e, int64_t value) {
  e = base_type(e);
  if (!e || e->kind != Type_Kind::ENUM) return {};
  // When several enumerators share a value, the first declared wins.
  for (const Enum_Member& m : e->members)
    if (m.value == value) return m.name;
  return {};
}

namespace {

// Picks the integer type that gives the width and sign of the stored bytes: the underlying type of
// an enumeration, the storage of a bit set, or the type itself. Null means the value cannot be
// accessed as an integer.
Type_Id integer_storage(Type_Id t) {
  t = base_type(t);
  if (!t) return nullptr;
  if (t->kind == Type_Kind::ENUM) return t->elem;
  if (t->kind == Type_Kind::BIT_SET) return t->key;
  if (t->kind == Type_Kind::INTEGER || t->kind == Type_Kind::BOOL) return t;
  return nullptr;
}

}  // namespace

// Widens by the sign of the storage: the byte 0xFF reads as -1 for i8 and 255 for u8. A u64 above
// the int64_t maximum comes back negative, and `write_integer` restores the same bits. Going
// through `memcpy` means `p` need not be aligned.
int64_t read_integer(Type_Id t, const void* p) {
  Type_Id s = integer_storage(t);
  qts::ensure(s != nullptr, "read_integer on a type that is not an integer");
  switch (s->size) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, p, 1);
      return s->is_signed ? int64_t(int8_t(v)) : int64_t(v);
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return s->is_signed ? int64_t(int16_t(v)) : int64_t(v);
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return s->is_signed ? int64_t(int32_t(v)) : int64_t(v);
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return int64_t(v);
    }
  }
}

void write_integer(Type_Id t, void* p, int64_t value) {
  Type_Id s = integer_storage(t);
  qts::ensure(s != nullptr, "write_integer on a type that is not an integer");
  // Narrower storage keeps the low bits with no range check: 300 written to a u8 stores 44.
  uint64_t v = uint64_t(value);
  switch (s->size) {
    case 1: {
      uint8_t b = uint8_t(v);
      std::memcpy(p, &b, 1);
      break;
    }
    case 2: {
      uint16_t b = uint16_t(v);
      std::memcpy(p, &b, 2);
      break;
    }
    case 4: {
      uint32_t b = uint32_t(v);
      std::memcpy(p, &b, 4);
      break;
    }
    default:
      std::memcpy(p, &v, 8);
  }
}

// Expects memory that holds no live value, since `construct` runs a placement new and would drop
// anything owned there. Not every result is all zero bytes: a `Quaternion` starts with `w` at 1
// because its initializers make it non-trivial.
void construct_value(Type_Id t, void* p) {
  if (t->construct)
    t->construct(p);
  else
    std::memset(p, 0, t->size);
}

void destroy_value(Type_Id t, void* p) {
  if (t->destroy) t->destroy(p);
}

// `dst` must already be constructed, because `copy` is the C++ assignment operator and releases or
// reuses what `dst` holds.
void copy_value(Type_Id t, void* dst, const void* src) {
  if (dst == src) return;
  if (t->copy)
    t->copy(dst, src);
  else {
    // Reached with a non-trivial type when it is not copy-assignable, such as a built-in array of
    // strings; copying its bytes would leave two owners of the same heap memory.
    qts::ensure(t->trivial, "copy_value on a type that cannot be copied");
    std::memmove(dst, src, t->size);
  }
}

size_t value_held_bytes(Type_Id t, const void* p) {
  switch (t->kind) {
    case Type_Kind::NAMED: return value_held_bytes(t->elem, p);
    case Type_Kind::STRING: {
      // A text longer than the string's own buffer lives on the heap, with
      // its terminating zero.
      const auto* s = static_cast<const std::string*>(p);
      // An empty string's capacity is the size of the built-in buffer, so no library-specific
      // number is needed.
      return s->capacity() > std::string().capacity() ? s->capacity() + 1 : 0;
    }
    case Type_Kind::ARRAY: {
      if (t->elem->trivial) return 0;
      size_t n = 0;
      for (size_t i = 0; i < t->count; ++i) n += value_held_bytes(t->elem, static_cast<const u8*>(p) + i * t->elem->size);
      return n;
    }
    case Type_Kind::RECORD: {
      size_t n = 0;
      // A described base is a field too, so what it owns is included.
      for (const Field_Info& f : t->fields)
        if (!f.type->trivial) n += value_held_bytes(f.type, static_cast<const u8*>(p) + f.offset);
      return n;
    }
    case Type_Kind::LIST: {
      // Counts room, not length: 5 f64 values in a vector with capacity 8 hold 64 bytes. Only the
      // `len` constructed elements are visited below.
      size_t n = t->list_ops->capacity(p) * t->elem->size;
      if (t->elem->trivial) return n;
      const auto* data = static_cast<const u8*>(t->list_ops->data(const_cast<void*>(p)));
      for (size_t i = 0, len = t->list_ops->len(p); i < len; ++i) n += value_held_bytes(t->elem, data + i * t->elem->size);
      return n;
    }
    case Type_Kind::MAP: {
      // `each` takes a plain function pointer, so the lambda cannot capture; the types and the
      // running total travel through `user`.
      struct Sum {
        Type_Id key, value;
        size_t n;
      } sum{t->key, t->elem, 0};
      t->map_ops->each(p, &sum, [](void* user, const void* k, const void* v) {
        auto* s = static_cast<Sum*>(user);
        s->n += value_held_bytes(s->key, k) + value_held_bytes(s->value, v);
      });
      return t->map_ops->len(p) * t->map_ops->entry_bytes + sum.n;
    }
    case Type_Kind::UNION: {
      const Type_Id held = t->active_variant ? t->active_variant(p) : nullptr;
      // The payload sits at offset 0, so `p` serves for the held type as well.
      return held ? value_held_bytes(held, p) : 0;
    }
    default: return 0;
  }
}

// Lists direct fields in declaration order; an f64 field `x` at offset 16 gives "x 16 8".
std::string dump_record_layout(Type_Id record) {
  record = base_type(record);
  qts::ensure(record && record->kind == Type_Kind::RECORD, "dump_record_layout needs a record");
  std::string out;
  for (const Field_Info& f : record->fields)
    out += fmt::format("{} {} {}\n", f.name, f.offset, f.type->size);
  return out;
}

}  // namespace graph
