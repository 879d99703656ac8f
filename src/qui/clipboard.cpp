/*
 * Moves typed values through a clipboard that carries only text. Writing packs the type identifier
 * and the bytes into one block, encodes it and puts the marker in front; reading undoes this and
 * falls back to plain text when a step fails. Both directions go through the callbacks in the
 * context's Io: without them a write does nothing and a read sees an empty text.
 */
#include "qui/clipboard.h"

#include <cstring>

#include "qts/base64.h"
#include "qui/context.h"

namespace qui {

namespace {

std::string read_clipboard_text(Context* ctx) {
  const Io& io = ctx->io;
  return io.get_clipboard ? io.get_clipboard(io.udata) : std::string();
}

uint64_t read_u64_le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

Clipboard_Value as_text(std::string_view text) {
  return {uint64_t(Clipboard_Type::Text), std::vector<uint8_t>(text.begin(), text.end())};
}

bool has_marker(std::string_view text) {
  return text.size() >= CLIPBOARD_MARKER.size() && text.substr(0, CLIPBOARD_MARKER.size()) == CLIPBOARD_MARKER;
}

}  // namespace

void set_clipboard(Context* ctx, uint64_t type, std::span<const uint8_t> bytes) {
  const Io& io = ctx->io;
  if (!io.set_clipboard) return;
  if (type == uint64_t(Clipboard_Type::Text)) {
    io.set_clipboard(io.udata, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return;
  }
  std::vector<uint8_t> block(8 + bytes.size());
  // Lowest byte first, whatever the machine's own order: Copied_Keys is stored as 02 00 00 00 74
  // 65 58 74, and read_u64_le rebuilds it from the last byte down.
  for (int i = 0; i < 8; i++) block[size_t(i)] = uint8_t(type >> (8 * i));
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(block.data() + 8, bytes.data(), bytes.size());
  std::string payload(CLIPBOARD_MARKER.size() + qts::base64_encoded_size(block.size()), '\0');
  std::memcpy(payload.data(), CLIPBOARD_MARKER.data(), CLIPBOARD_MARKER.size());
  qts::base64_encode(block, payload.data() + CLIPBOARD_MARKER.size());
  io.set_clipboard(io.udata, payload);
}

void set_clipboard_text(Context* ctx, std::string_view text) {
  set_clipboard(ctx, uint64_t(Clipboard_Type::Text),
                {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Clipboard_Value get_clipboard(Context* ctx) {
  const std::string text = read_clipboard_text(ctx);
  if (!has_marker(text)) return as_text(text);
  const std::string_view rest = std::string_view(text).substr(CLIPBOARD_MARKER.size());
  std::vector<uint8_t> block(qts::base64_decoded_max(rest.size()));
  const std::optional<size_t> n = qts::base64_decode(rest, block.data());
  // Only the decoded bytes are read: a block too short for the identifier
  // (or no base64 at all) is somebody's text that happens to start alike.
  if (!n || *n < 8) return as_text(text);
  Clipboard_Value v;
  v.type = read_u64_le(block.data());
  v.bytes.assign(block.begin() + 8, block.begin() + std::ptrdiff_t(*n));
  return v;
}

uint64_t clipboard_peek_type(Context* ctx) {
  const std::string text = read_clipboard_text(ctx);
  if (!has_marker(text)) return uint64_t(Clipboard_Type::Text);
  const std::string_view head = std::string_view(text).substr(CLIPBOARD_MARKER.size(), 16);
  // Sixteen base64 characters hold at most 12 bytes, enough for the 8-byte identifier. Damage
  // further along goes unseen here, so get_clipboard may still read the same clipboard as text.
  uint8_t block[12];
  const std::optional<size_t> n = qts::base64_decode(head, block);
  if (!n || *n < 8) return uint64_t(Clipboard_Type::Text);
  return read_u64_le(block);
}

std::optional<std::vector<uint8_t>> get_clipboard_records(Context* ctx, Clipboard_Type type, size_t record_size) {
  Clipboard_Value v = get_clipboard(ctx);
  // The zero test must come before the remainder, which would otherwise divide by zero. With
  // records of 16 bytes, 40 bytes are refused, while an empty value passes and gives an empty
  // vector.
  if (v.type != uint64_t(type) || record_size == 0 || v.bytes.size() % record_size != 0) return std::nullopt;
  return std::move(v.bytes);
}

}  // namespace qui
