/*
 * Builds JSON text from a tree of Writer_Object by recursion: object writes its name, metadata and
 * properties, then calls itself for the children, and property does the same for nested
 * properties. Sample bytes go out as hex strings, so floats lose nothing to decimal rounding. The
 * functions are static and keep no state between calls.
 */
#pragma once
// The tree handed to the archive writer as the JSON that
// tests/qam/abc/ogawa_check.py compares a written file with.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qam/abc/archive_write.h"

namespace expect {

using namespace alembic;

// The expectations the independent checker compares a file with, written
// from the tree the test hands to the writer.
struct Json {
  std::string s;
  static std::string quote(std::string_view t) {
    std::string q = "\"";
    for (char c : t) {
      // Only the quote and the backslash are escaped, so a"b becomes "a\"b". Control characters
      // pass through as they are.
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }
  static std::string hex(std::span<const uint8_t> b) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (uint8_t x : b) {
      h += d[x >> 4];
      h += d[x & 15];
    }
    return quote(h);
  }
  static std::string metadata(const std::vector<Metadata_Pair>& md) {
    std::string t;
    for (size_t i = 0; i < md.size(); ++i)
      t += (i ? ";" : "") + std::string(md[i].key) + "=" + std::string(md[i].value);
    return quote(t);
  }
  static std::string property(const Writer_Property& p) {
    std::string out = "{\"name\":" + quote(p.name) + ",\"info\":" + std::to_string(property_info_word(p)) +
                      ",\"time_sampling\":" + std::to_string(p.features.time_sampling_index) +
                      ",\"metadata\":" + metadata(p.metadata) + ",\"samples\":[";
    for (size_t k = 0; k < p.samples.size(); ++k) out += (k ? "," : "") + hex(p.samples[k]);
    out += "],\"dims\":[";
    const uint32_t element = get_num_bytes(p.data_type);
    // The type test sits in the loop condition, so a scalar or compound property writes an empty
    // dims list and never reaches the division. For an array of 12-byte elements, a 24-byte sample
    // gives 2.
    for (size_t k = 0; k < p.samples.size() && p.type == Property_Type::Array; ++k)
      out += (k ? "," : "") + std::to_string(p.samples[k].size() / element);
    out += "],\"properties\":[";
    for (size_t i = 0; i < p.properties.size(); ++i) out += (i ? "," : "") + property(p.properties[i]);
    return out + "]}";
  }
  static std::string object(const Writer_Object& o) {
    std::string out = "{\"name\":" + quote(o.name) + ",\"metadata\":" + metadata(o.metadata) + ",\"properties\":[";
    for (size_t i = 0; i < o.properties.size(); ++i) out += (i ? "," : "") + property(o.properties[i]);
    out += "],\"children\":[";
    for (size_t i = 0; i < o.children.size(); ++i) out += (i ? "," : "") + object(o.children[i]);
    return out + "]}";
  }
};

}  // namespace expect

using expect::Json;
