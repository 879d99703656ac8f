#pragma once
// What the snapshot reader's two files share.
#include <string_view>
#include <variant>
#include <vector>

#include "graph/metadata.h"
#include "serialize/reader.h"

namespace serialize {

// The stored entries of a record's metadata array, converted in order. The
// list and the text or bytes of every entry count against the reader's
// allowance (whatever a node copies from its entries is within them); a list
// past it converts as empty.
std::vector<graph::Metadata_Entry> convert_entries(const Reader* r, Array stored);
// Takes `count` keys from the reader's allowance; false (logged) when the
// file cannot hold that many more.
bool take_keys(const Reader* r, u64 count);
// Takes `count` bytes from the reader's allowance of built bytes; false when
// the read would pass it, which marks the reader refused (logged once).
bool take_bytes(const Reader* r, u64 count);
// Takes the bytes of a text read from the file: the first use of the text
// stored at its place from the allowance, every further use from the
// reader's repeat bytes while they last, then from the allowance.
bool take_text(const Reader* r, std::string_view text);
// Prepares the program the node's parameter parses its text into, as the
// node's evaluation will run it, and takes what it holds (nothing for a
// parameter whose text is parsed into none): the text is parsed once, and a
// program that equal texts share is taken once.
bool take_program(const Reader* r, graph::Node* node, int64_t parameter);
// The keys of a stored key list; keys whose modes are no enumerators are
// logged and left out. A list beyond the reader's allowance reads as empty.
std::vector<curve::Key*> read_keys(const Reader* r, Array a, Allocator allocator);
// Whether the parameter may take an override (pin, automation,
// randomisation) without breaking the graph's rules: a kind that has them,
// and no override yet.
bool takes_override(graph::Node* node, int64_t i);

// The value of the first entry of that key when it is of kind T.
template <typename T>
const T* entry_value(const graph::Metadata_Handler* h, std::string_view key) {
  const graph::Metadata_Entry* e = graph::find_metadata_entry(h, key);
  return e ? std::get_if<T>(&e->value) : nullptr;
}

}  // namespace serialize
