// Fuzz target of the two gradient readers (cmake/Flamelux.cmake,
// flamelux_fuzz): any bytes as the packed base64 text (preferences,
// ".flarecg" files, presets) and as the value-stream object of a project's
// Color: Gradient node. Whatever loads evaluates anywhere, and writes a form
// that reads back as written.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "color_gradient/color_gradient.h"
#include "qse/qse.h"
#include "qts/runtime.h"
#include "support/fuzz_check.h"

namespace {

namespace cg = color_gradient;

// Nothing looks at the returned color: a crash or a sanitizer report inside the call is what would
// fail. The positions lie below, inside and above 0 to 1, and include NaN and infinity.
void evaluate_everywhere(const cg::Color_Gradient& g) {
  for (double x : {-1.0, 0.0, 0.25, 0.5, 1.0, 2.0, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()})
    cg::get_color(g, x);
}

// The comparison is by bytes, so a NaN key equals itself while 0.0 and -0.0 differ. The empty
// checks keep memcmp from being handed a null data pointer.
bool same_keys(const cg::Color_Gradient& a, const cg::Color_Gradient& b) {
  return a.key_positions.size() == b.key_positions.size() && a.key_colors.size() == b.key_colors.size() &&
         (a.key_positions.empty() ||
          std::memcmp(a.key_positions.data(), b.key_positions.data(), a.key_positions.size() * sizeof(double)) == 0) &&
         (a.key_colors.empty() ||
          std::memcmp(a.key_colors.data(), b.key_colors.data(), a.key_colors.size() * sizeof(cg::Color)) == 0);
}

void packed(std::string_view text) {
  cg::Color_Gradient g;
  // The result is ignored: most random text is refused, and whatever g then holds must still
  // evaluate and write.
  cg::from_string(g, text);
  evaluate_everywhere(g);
  const std::string once = cg::to_string(g);
  cg::Color_Gradient again;
  FUZZ_CHECK(cg::from_string(again, once));
  // The check compares the second text with the first, not with the input, which need not be in
  // the form the writer uses.
  FUZZ_CHECK(cg::to_string(again) == once);
}

void streamed(std::span<const uint8_t> bytes) {
  qse::Reader r = qse::make_reader(bytes);
  const qse::Value top = qse::read_value(r);
  const auto* object = std::get_if<qse::Object>(&top);
  if (!object) return;
  cg::Color_Gradient g;
  // A refused load is allowed too, but even then there must be one color per position.
  cg::load_color_gradient(r, g, *object);
  FUZZ_CHECK(g.key_positions.size() == g.key_colors.size());
  evaluate_everywhere(g);

  qse::Writer w = qse::make_writer();
  FUZZ_CHECK(cg::write_color_gradient(w, g));
  qse::Reader back = qse::make_reader(qse::writer_bytes(w));
  const qse::Value written_top = qse::read_value(back);
  cg::Color_Gradient again;
  FUZZ_CHECK(std::holds_alternative<qse::Object>(written_top));
  FUZZ_CHECK(cg::load_color_gradient(back, again, std::get<qse::Object>(written_top)));
  FUZZ_CHECK(same_keys(g, again));
  // The writer goes last because `back` was made over its bytes.
  qse::destroy_writer(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  packed(std::string_view(reinterpret_cast<const char*>(data), size));
  streamed({data, size});
  // Many inputs run in one process, so temporary storage is reset after each one.
  temp_reset();
  return 0;
}
