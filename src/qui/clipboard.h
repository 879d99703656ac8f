#pragma once
// Values on the system clipboard. Text goes out as it is; any other value
// travels as text too: CLIPBOARD_MARKER followed by the base64 form of its
// type identifier (8 bytes, little-endian) and its bytes. A paste into a
// text field or another program sees only text.
//
// The marker and the type identifiers never change once released: copies
// travel between program versions.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qui {

struct Context;

inline constexpr std::string_view CLIPBOARD_MARKER = "FLMXCLIP7Q2V9K4D";
static_assert(CLIPBOARD_MARKER.size() == 16);

// One fixed identifier per kind of value.
enum class Clipboard_Type : uint64_t {
  Text = 0x7458'6574'0000'0001,
  Copied_Keys = 0x7458'6574'0000'0002,              // `Copied_Key` records one after another
  Copied_Nodes_And_Groups = 0x7458'6574'0000'0003,  // a project-format snapshot
  Copied_Parameter = 0x7458'6574'0000'0004,         // one `Copied_Parameter` record
};

struct Clipboard_Value {
  uint64_t type = uint64_t(Clipboard_Type::Text);
  std::vector<uint8_t> bytes;
};

// Puts a value on the clipboard through the context's `Io.set_clipboard`.
void set_clipboard(Context* ctx, uint64_t type, std::span<const uint8_t> bytes);
void set_clipboard_text(Context* ctx, std::string_view text);

// The clipboard's value. Anything that is not a whole marked payload (no
// marker, text after it that is not base64, or fewer than 8 decoded bytes)
// reads as text, the bytes being the whole clipboard text.
Clipboard_Value get_clipboard(Context* ctx);

// The type of the clipboard's value, decoding no more than the identifier:
// for a caller that only asks whether a paste of its kind is possible.
uint64_t clipboard_peek_type(Context* ctx);

// The bytes of a value of `type` made of whole records of `record_size`
// bytes; nothing for another type or a length that is not a whole number of
// records. Readers of typed values go through this, then check the indices
// and ids inside each record themselves.
std::optional<std::vector<uint8_t>> get_clipboard_records(Context* ctx, Clipboard_Type type, size_t record_size);

}  // namespace qui
