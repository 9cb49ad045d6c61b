// The engine's property tree of DLE properties (common/engine/property_tree.h)
// and the engine's own side of it (engine_side.h): making, showing and freeing a
// tree, and failures injected for tests.
#include "common/engine/property_tree.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/wtext.h"
#include "engine/pellcore/engine_side.h"

namespace {

// Implements a tree in which nodes own child nodes and properties, properties own values, and a
// value holds either a text or a further node. Callers get borrowed pointers that last until
// FreePropertyTree deletes the root. Each operation returns null on success or a result that the
// caller must release; it first looks for an injected failure, then checks its arguments, then
// acts. Every object points to the one TreeState inside the root, whose mutex guards the injected
// failures and not the tree's contents. A global set of live roots decides which pointers the
// engine-side functions accept.
std::atomic<int> g_live_results{0};

// Owns its message, so it stays valid after the tree that produced it is freed. The live count
// rises in the constructor and falls in Release.
class Result final : public PropertyTreeResult {
 public:
  Result(int32_t code, std::string message) : code_(code), message_(std::move(message)) { ++g_live_results; }
  int32_t Code() override { return code_; }
  const char* Message() override { return message_.c_str(); }
  void Release() override {
    --g_live_results;
    delete this;
  }

 private:
  // Private, so a result cannot be deleted directly or placed on the stack, either of which would
  // bypass the count in Release.
  ~Result() = default;
  int32_t code_;
  std::string message_;
};

// Answered when even a result cannot be allocated; releasing it does nothing.
class NoMemoryResult final : public PropertyTreeResult {
 public:
  int32_t Code() override { return proptree::kNoMemory; }
  const char* Message() override { return "bad allocation"; }
  void Release() override {}
};
// A static object, so reporting exhausted memory needs no further allocation. It is not part of
// the live count.
NoMemoryResult g_no_memory;

// Never returns null, which callers would read as success.
PropertyTreeResult* Fail(int32_t code, std::string message) {
  try {
    return new Result(code, std::move(message));
  } catch (...) {
    return &g_no_memory;
  }
}

std::string Quoted(std::u16string_view name) { return "\"" + text::ToUtf8(name) + "\""; }

// What every object of one tree shares: the failures injected for tests.
struct TreeState {
  std::mutex mu;
  // One entry for each pending failure, keyed by operation name, so several can wait for the same
  // operation.
  std::multimap<std::string, std::pair<int32_t, std::string>> failures;

  // Uses up the failure it finds: the matching call fails once and later calls run normally. Null
  // means that nothing was waiting.
  PropertyTreeResult* Injected(const char* operation) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = failures.find(operation);
    if (it == failures.end()) return nullptr;
    // Copies the pair, because the erase below destroys the stored one.
    auto [code, message] = it->second;
    failures.erase(it);
    return Fail(code, std::move(message));
  }
};

class Node;

class Value final : public DlePropertyValue {
 public:
  explicit Value(TreeState* state) : state_(state) {}
  // Defined after Node, because destroying the unique_ptr needs the complete type and Node is only
  // declared here.
  ~Value();

  PropertyTreeResult* SetText(const char16_t* text) override;
  PropertyTreeResult* GetText(const char16_t** text) override;
  PropertyTreeResult* GetNode(DlePropertyTree** node) override;

  TreeState* state_;
  std::u16string text;
  // Set at creation by AddNodeValue and not changed afterwards, so a value keeps its kind; text is
  // unused while this is set.
  std::unique_ptr<Node> node;  // set: the value holds a node
};

class Property final : public DleProperty {
 public:
  Property(TreeState* state, std::u16string name) : state_(state), name(std::move(name)) {}
  ~Property() = default;

  PropertyTreeResult* IsEmpty(bool* empty) override;
  PropertyTreeResult* Count(uint32_t* count) override;
  PropertyTreeResult* AddValue(const char16_t* text, DlePropertyValue** value) override;
  PropertyTreeResult* AddNodeValue(DlePropertyTree** node) override;
  PropertyTreeResult* GetValue(uint32_t index, DlePropertyValue** value) override;

  TreeState* state_;
  std::u16string name;
  // Held through pointers so that a value already handed out keeps its address when the vector
  // grows.
  std::vector<std::unique_ptr<Value>> values;
};

class Node : public DlePropertyTree {
 public:
  Node(TreeState* state, std::u16string name) : state_(state), name(std::move(name)) {}
  virtual ~Node() = default;

  PropertyTreeResult* HasChild(const char16_t* name, bool* has) override;
  PropertyTreeResult* AddChild(const char16_t* name, DlePropertyTree** child) override;
  PropertyTreeResult* GetChild(const char16_t* name, DlePropertyTree** child) override;
  PropertyTreeResult* AddStringProperty(const char16_t* name, const char16_t* text) override;
  PropertyTreeResult* HasProperty(const char16_t* name, bool* has) override;
  PropertyTreeResult* AddProperty(const char16_t* name, DleProperty** property) override;
  PropertyTreeResult* GetProperty(const char16_t* name, DleProperty** property) override;
  PropertyTreeResult* Switch(int32_t state) override;

  // Returns the first child whose name matches under text::EqualsI, or null. AddChild uses the
  // same comparison to refuse duplicates, so a name finds at most one child.
  Node* FindChild(std::u16string_view n) const {
    for (const auto& c : children)
      if (text::EqualsI(c->name, n)) return c.get();
    return nullptr;
  }
  Property* FindProperty(std::u16string_view n) const {
    for (const auto& p : properties)
      if (text::EqualsI(p->name, n)) return p.get();
    return nullptr;
  }
  void Dump(std::string& out, int depth) const;

  TreeState* state_;
  std::u16string name;
  // Either 0 or 1, as Switch enforces.
  int32_t switch_state = 0;
  // Children and properties are searched separately, so a child and a property of one node may
  // share a name.
  std::vector<std::unique_ptr<Node>> children;
  std::vector<std::unique_ptr<Property>> properties;
};

Value::~Value() = default;

// A tree the engine made: the root node and the state of the whole tree.
class Root final : public Node {
 public:
  // Passes the address of own_state_ before that member is constructed, which works because Node's
  // constructor only stores it. On destruction the state goes first and the child nodes after it,
  // so destructors of nodes, properties and values must not use state_.
  Root() : Node(&own_state_, u"") {}

 private:
  TreeState own_state_;
};

// Trees made and not freed, so that a foreign pointer is never taken for one.
struct Roots {
  std::mutex mu;
  // Compared by address only, so an unknown pointer can be looked up without being dereferenced.
  std::set<const DlePropertyTree*> live;
};
Roots& TheRoots() {
  static Roots r;
  return r;
}
// Gives null for a null pointer, a freed tree or a node inside a tree, since only roots are
// registered. The cast is valid only after the lookup succeeds. The lock ends on return, so the
// caller must not let the tree be freed while it uses the result.
Root* Known(DlePropertyTree* tree) {
  std::lock_guard<std::mutex> lock(TheRoots().mu);
  return TheRoots().live.count(tree) ? static_cast<Root*>(tree) : nullptr;
}

// Common checks of the named operations: an injected failure, then the name.
PropertyTreeResult* CheckName(TreeState* state, const char* operation, const char16_t* name) {
  // Comes first, so a waiting failure is reported and used up even when the name is bad as well.
  if (PropertyTreeResult* r = state->Injected(operation)) return r;
  if (!name || !*name) return Fail(proptree::kInvalidName, std::string(operation) + ": empty property name");
  return nullptr;
}

PropertyTreeResult* NullArgument(const char* operation) {
  return Fail(proptree::kNullObject, std::string(operation) + ": null argument");
}

PropertyTreeResult* NoMemory() { return Fail(proptree::kNoMemory, "bad allocation"); }

// ---- nodes ----------------------------------------------------------------------

PropertyTreeResult* Node::HasChild(const char16_t* n, bool* has) {
  // A missing child is a normal answer here, with *has set to false; GetChild reports it as a
  // failure.
  if (PropertyTreeResult* r = CheckName(state_, "HasChild", n)) return r;
  if (!has) return NullArgument("HasChild");
  *has = FindChild(n) != nullptr;
  return nullptr;
}

PropertyTreeResult* Node::AddChild(const char16_t* n, DlePropertyTree** child) {
  if (PropertyTreeResult* r = CheckName(state_, "AddChild", n)) return r;
  if (FindChild(n)) return Fail(proptree::kDuplicateName, "AddChild: duplicate child " + Quoted(n));
  try {
    // The name is copied, so the caller's buffer may go away afterwards. If memory runs out, the
    // unique_ptr frees the new node and the list stays unchanged.
    children.push_back(std::make_unique<Node>(state_, std::u16string(n)));
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  // The output is optional: a null pointer still adds the child.
  if (child) *child = children.back().get();
  return nullptr;
}

PropertyTreeResult* Node::GetChild(const char16_t* n, DlePropertyTree** child) {
  if (PropertyTreeResult* r = CheckName(state_, "GetChild", n)) return r;
  if (!child) return NullArgument("GetChild");
  Node* found = FindChild(n);
  if (!found) return Fail(proptree::kInvalidName, "GetChild: no child " + Quoted(n));
  *child = found;
  return nullptr;
}

PropertyTreeResult* Node::AddStringProperty(const char16_t* n, const char16_t* value_text) {
  if (PropertyTreeResult* r = CheckName(state_, "AddStringProperty", n)) return r;
  if (FindProperty(n)) return Fail(proptree::kDuplicateName, "AddStringProperty: duplicate property " + Quoted(n));
  try {
    // The property is completed with its value before it joins the node, so running out of memory
    // cannot leave an empty property behind.
    auto p = std::make_unique<Property>(state_, std::u16string(n));
    auto v = std::make_unique<Value>(state_);
    v->text = text::FromPtr(value_text);
    p->values.push_back(std::move(v));
    properties.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  return nullptr;
}

PropertyTreeResult* Node::HasProperty(const char16_t* n, bool* has) {
  if (PropertyTreeResult* r = CheckName(state_, "HasProperty", n)) return r;
  if (!has) return NullArgument("HasProperty");
  *has = FindProperty(n) != nullptr;
  return nullptr;
}

PropertyTreeResult* Node::AddProperty(const char16_t* n, DleProperty** property) {
  if (PropertyTreeResult* r = CheckName(state_, "AddProperty", n)) return r;
  if (FindProperty(n)) return Fail(proptree::kDuplicateName, "AddProperty: duplicate property " + Quoted(n));
  try {
    // Starts with no values, so IsEmpty answers true until AddValue or AddNodeValue is called.
    properties.push_back(std::make_unique<Property>(state_, std::u16string(n)));
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  if (property) *property = properties.back().get();
  return nullptr;
}

PropertyTreeResult* Node::GetProperty(const char16_t* n, DleProperty** property) {
  if (PropertyTreeResult* r = CheckName(state_, "GetProperty", n)) return r;
  if (!property) return NullArgument("GetProperty");
  Property* found = FindProperty(n);
  if (!found) return Fail(proptree::kInvalidName, "GetProperty: no property " + Quoted(n));
  *property = found;
  return nullptr;
}

PropertyTreeResult* Node::Switch(int32_t s) {
  if (PropertyTreeResult* r = state_->Injected("Switch")) return r;
  // Any other number fails and keeps the previous state.
  if (s != 0 && s != 1) return Fail(proptree::kOutOfRange, "Switch: state " + std::to_string(s));
  switch_state = s;
  return nullptr;
}

// ---- properties -----------------------------------------------------------------

PropertyTreeResult* Property::IsEmpty(bool* empty) {
  if (PropertyTreeResult* r = state_->Injected("IsEmpty")) return r;
  if (!empty) return NullArgument("IsEmpty");
  *empty = values.empty();
  return nullptr;
}

PropertyTreeResult* Property::Count(uint32_t* count) {
  if (PropertyTreeResult* r = state_->Injected("Count")) return r;
  if (!count) return NullArgument("Count");
  *count = static_cast<uint32_t>(values.size());
  return nullptr;
}

// Appends, so the new value's index equals the Count from before the call. Texts are not checked
// for duplicates.
PropertyTreeResult* Property::AddValue(const char16_t* value_text, DlePropertyValue** value) {
  if (PropertyTreeResult* r = state_->Injected("AddValue")) return r;
  try {
    auto v = std::make_unique<Value>(state_);
    v->text = text::FromPtr(value_text);
    values.push_back(std::move(v));
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  if (value) *value = values.back().get();
  return nullptr;
}

PropertyTreeResult* Property::AddNodeValue(DlePropertyTree** node) {
  if (PropertyTreeResult* r = state_->Injected("AddNodeValue")) return r;
  try {
    auto v = std::make_unique<Value>(state_);
    // The inner node has an empty name and shares the tree's state, so injected failures reach
    // operations on it too.
    v->node = std::make_unique<Node>(state_, u"");
    values.push_back(std::move(v));
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  if (node) *node = values.back()->node.get();
  return nullptr;
}

PropertyTreeResult* Property::GetValue(uint32_t index, DlePropertyValue** value) {
  if (PropertyTreeResult* r = state_->Injected("GetValue")) return r;
  if (!value) return NullArgument("GetValue");
  // The index is unsigned, so only the upper bound needs a test. With two values, 0 and 1 pass and
  // index 2 fails with "index 2 of 2 values".
  if (index >= values.size())
    return Fail(proptree::kOutOfRange, "GetValue: index " + std::to_string(index) + " of " +
                                           std::to_string(values.size()) + " values of " + Quoted(name));
  *value = values[index].get();
  return nullptr;
}

// ---- values ---------------------------------------------------------------------

PropertyTreeResult* Value::SetText(const char16_t* value_text) {
  if (PropertyTreeResult* r = state_->Injected("SetText")) return r;
  if (node) return Fail(proptree::kWrongType, "SetText: the value holds a node");
  try {
    // Replacing the text can invalidate a pointer that GetText returned earlier.
    text = text::FromPtr(value_text);
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  return nullptr;
}

PropertyTreeResult* Value::GetText(const char16_t** out) {
  if (PropertyTreeResult* r = state_->Injected("GetText")) return r;
  if (!out) return NullArgument("GetText");
  // The pointer given out below refers to the value's own string, so callers that need it beyond
  // the next SetText or the end of the tree must copy it.
  if (node) return Fail(proptree::kWrongType, "GetText: the value holds a node");
  *out = text.c_str();
  return nullptr;
}

PropertyTreeResult* Value::GetNode(DlePropertyTree** out) {
  if (PropertyTreeResult* r = state_->Injected("GetNode")) return r;
  if (!out) return NullArgument("GetNode");
  if (!node) return Fail(proptree::kWrongType, "GetNode: the value holds a text");
  *out = node.get();
  return nullptr;
}

// ---- showing a tree -------------------------------------------------------------

void Node::Dump(std::string& out, int depth) const {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (const auto& p : properties) {
    out += indent + text::ToUtf8(p->name) + " =";
    bool first = true;
    for (const auto& v : p->values) {
      // A property without values skips this loop and shows as its name and an equals sign.
      out += first ? " " : ", ";
      first = false;
      out += v->node ? std::string("{node}") : Quoted(v->text);
    }
    out += "\n";
    // A second pass, so that the property's line is finished before the contents of its inner
    // nodes follow, one level deeper.
    for (const auto& v : p->values)
      if (v->node) v->node->Dump(out, depth + 1);
  }
  for (const auto& c : children) {
    out += indent + text::ToUtf8(c->name) + "/";
    if (c->switch_state) out += " (switch " + std::to_string(c->switch_state) + ")";
    out += "\n";
    c->Dump(out, depth + 1);
  }
}

}  // namespace

namespace pellcore {

DlePropertyTree* NewPropertyTree() {
  try {
    auto root = std::make_unique<Root>();
    std::lock_guard<std::mutex> lock(TheRoots().mu);
    // Registered while the unique_ptr still owns the root: if the insert throws, the root is freed
    // and the caller gets null.
    TheRoots().live.insert(root.get());
    return root.release();
  } catch (...) {
    return nullptr;
  }
}

// Does nothing for a pointer that Known rejects, which includes null, an inner node and a tree
// already freed.
void FreePropertyTree(DlePropertyTree* tree) {
  Root* root = Known(tree);
  if (!root) return;
  {
    std::lock_guard<std::mutex> lock(TheRoots().mu);
    // Taken out of the set before the delete, so that later lookups no longer find a tree that is
    // going away.
    TheRoots().live.erase(tree);
  }
  delete root;
}

// An unknown pointer and a tree without contents both give an empty string.
std::string DumpPropertyTree(DlePropertyTree* tree) {
  Root* root = Known(tree);
  if (!root) return {};
  std::string out;
  root->Dump(out, 0);
  return out;
}

// The operation must be spelled exactly as the methods pass it, such as "GetText". Queuing that
// name with code 5 makes the next GetText on any value of this tree fail with 5, and the one after
// it works again. A name that no method uses stays queued until the tree is freed.
void FailNextPropertyCall(DlePropertyTree* tree, std::string_view operation, int32_t code, std::string message) {
  Root* root = Known(tree);
  if (!root) return;
  TreeState* state = root->state_;
  std::lock_guard<std::mutex> lock(state->mu);
  state->failures.emplace(std::string(operation), std::make_pair(code, std::move(message)));
}

// Counts results over all trees and falls to zero once each has been released.
int LivePropertyResults() { return g_live_results.load(); }

}  // namespace pellcore
