#pragma once
// The engine's property tree of DLE properties: what the engine shows for a
// resource, filled by a file system's DLE object (GetDleProperties).
//
// The tree is a node; a node has named children (nodes) and named
// properties; a property holds an ordered list of values; a value holds a
// text or a node. Every operation answers a result object, or null for
// success; a result tells its code (0 success, 1 to 8 the failures below),
// its message, and is released by the caller. Out arguments are written only
// on success. Nodes, properties and values belong to the tree and live as
// long as it does.
//
// Result codes the engine answers:
//   1 a failure of no particular kind      5 a name that is empty or unknown
//   2 a failure at run time                6 a name that already exists
//   3 no memory                            7 a null object or out argument
//   4 an index past the end                8 a value of the other kind
#include <cstdint>

namespace proptree {
constexpr int32_t kOk = 0;
constexpr int32_t kFailure = 1;
constexpr int32_t kRuntimeError = 2;
constexpr int32_t kNoMemory = 3;
constexpr int32_t kOutOfRange = 4;
constexpr int32_t kInvalidName = 5;
constexpr int32_t kDuplicateName = 6;
constexpr int32_t kNullObject = 7;
constexpr int32_t kWrongType = 8;
}  // namespace proptree

// The result of one call. The three operations stand in this order.
class PropertyTreeResult {
 public:
  virtual int32_t Code() = 0;
  virtual const char* Message() = 0;  // never null; valid until Release
  virtual void Release() = 0;

 protected:
  ~PropertyTreeResult() = default;
};

struct DlePropertyTree;
class DleProperty;

// One value of a property: a text or a node.
class DlePropertyValue {
 public:
  // Replaces the value by a text (a node value answers 8).
  virtual PropertyTreeResult* SetText(const char16_t* text) = 0;
  // The value's text (a node value answers 8); valid until it changes.
  virtual PropertyTreeResult* GetText(const char16_t** text) = 0;
  // The value's node (a text value answers 8).
  virtual PropertyTreeResult* GetNode(DlePropertyTree** node) = 0;

 protected:
  ~DlePropertyValue() = default;
};

// A named property: an ordered list of values.
class DleProperty {
 public:
  // True when the property holds no value.
  virtual PropertyTreeResult* IsEmpty(bool* empty) = 0;
  virtual PropertyTreeResult* Count(uint32_t* count) = 0;
  // Appends a value holding the text; `value` may be null.
  virtual PropertyTreeResult* AddValue(const char16_t* text, DlePropertyValue** value) = 0;
  // Appends a value holding a new empty node; `node` may be null.
  virtual PropertyTreeResult* AddNodeValue(DlePropertyTree** node) = 0;
  // The value at `index` (4 past the end).
  virtual PropertyTreeResult* GetValue(uint32_t index, DlePropertyValue** value) = 0;

 protected:
  ~DleProperty() = default;
};

// A node of the tree; the tree the engine hands over is its root node.
// Names are compared without regard to case and must not be empty.
struct DlePropertyTree {
  virtual PropertyTreeResult* HasChild(const char16_t* name, bool* has) = 0;
  // Adds a child node (6 when one of that name exists); `child` may be null.
  virtual PropertyTreeResult* AddChild(const char16_t* name, DlePropertyTree** child) = 0;
  // The child of that name (5 when there is none).
  virtual PropertyTreeResult* GetChild(const char16_t* name, DlePropertyTree** child) = 0;
  // Adds a property holding one text value (6 when one of that name exists).
  virtual PropertyTreeResult* AddStringProperty(const char16_t* name, const char16_t* text) = 0;
  virtual PropertyTreeResult* HasProperty(const char16_t* name, bool* has) = 0;
  // Adds an empty property (6 when one of that name exists); `property` may be null.
  virtual PropertyTreeResult* AddProperty(const char16_t* name, DleProperty** property) = 0;
  // The property of that name (5 when there is none).
  virtual PropertyTreeResult* GetProperty(const char16_t* name, DleProperty** property) = 0;
  // The node's display switch: 0 (the default) shows the node collapsed, 1
  // expanded; other values answer 4.
  virtual PropertyTreeResult* Switch(int32_t state) = 0;

 protected:
  ~DlePropertyTree() = default;
};
