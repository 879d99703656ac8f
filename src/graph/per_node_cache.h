#pragma once
// What a node kind prepares once per change and keeps between updates (a
// Math node's references to the programs of its texts, an Oscillator's
// sorted drawn points), by node, on the evaluating thread. Only a node that
// prepared something has an entry. The entries sit outside the node records,
// whose layouts are fixed. The table is the thread's (`Thread_Table`): a
// node deleted after the thread's objects are gone (by a static object's
// destructor) finds no table and has nothing to drop.
#include <unordered_map>

namespace graph {

struct Node;

// A table of the calling thread, made on its first use and destroyed with
// the thread. It is held through a plain pointer, which outlives the
// thread's own objects: what asks after they are gone finds none
// (`slot()` is null).
template <typename Table>
class Thread_Table {
 public:
  static Table*& slot() {
    thread_local Table* t = nullptr;
    return t;
  }
  static Table& get() {
    Table*& t = slot();
    if (!t) {
      thread_local Owner owner;  // destroys the table with the thread
      (void)&owner;
      t = new Table();
    }
    return *t;
  }

 private:
  struct Owner {
    ~Owner() {
      delete slot();
      slot() = nullptr;
    }
  };
};

template <typename Entry>
class Per_Node_Cache {
 public:
  using Table = std::unordered_map<const Node*, Entry>;

  // The node's entry, made on its first use.
  static Entry& of(const Node* node) { return table()[node]; }
  // The node's entry, or none.
  static Entry* find(const Node* node) {
    Table* t = slot();
    if (!t) return nullptr;
    auto found = t->find(node);
    return found == t->end() ? nullptr : &found->second;
  }
  // Entries held on this thread.
  static size_t size() { return slot() ? slot()->size() : 0; }
  // What the node's entry takes in the table (its key, the entry itself,
  // the link to the next and a bucket), 0 without one; what the entry's
  // own containers hold is its kind's to add.
  static size_t entry_bytes(const Node* node) {
    return find(node) ? 3 * sizeof(void*) + sizeof(typename Table::value_type) : 0;
  }
  // Drops the node's entry (a deleted node's).
  static void drop(const Node* node) {
    if (Table* t = slot()) t->erase(node);
  }

 private:
  static Table*& slot() { return Thread_Table<Table>::slot(); }
  static Table& table() { return Thread_Table<Table>::get(); }
};

}  // namespace graph
