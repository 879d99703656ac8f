/*
 * Queues gesture hints whose texts are valid only as long as temporary memory.
 */
#include "qui/status_bar/status_bar.h"

#include "qts/runtime.h"

namespace qui_status_bar {

void add_item(std::vector<Item>* items, std::string_view gesture, std::string_view action) {
  items->push_back({::temp_copy(gesture), ::temp_copy(action)});
}

}  // namespace qui_status_bar
