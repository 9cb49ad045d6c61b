/*
 * Turns the result objects of property-tree calls into C++ exceptions, and builds on that to set a
 * property's text or fetch the node of its first value. The helpers pass each call's result
 * straight to TranslatePropertyTreeResult, so a failure leaves them at once and the next step runs
 * only after a success.
 */
#include "farm/property_tree.h"

namespace {

// Releases a result whatever happens while it is read.
struct ReleaseGuard {
  PropertyTreeResult* result;
  ~ReleaseGuard() { result->Release(); }
};

[[noreturn]] void Throw(int32_t code, std::string message) {
  switch (code) {
    case proptree::kRuntimeError:
      throw std::runtime_error(message);
    case proptree::kNoMemory:
      throw property_tree_details::std_exception_impl<std::bad_alloc>(std::move(message));
    case proptree::kOutOfRange:
      throw std::out_of_range(message);
    case proptree::kInvalidName:
      throw invalid_property_name(std::move(message));
    case proptree::kDuplicateName:
      throw duplicate_property_name(std::move(message));
    case proptree::kNullObject:
      throw modify_null_obj(std::move(message));
    case proptree::kWrongType:
      throw type_conversion_error(std::move(message));
    default:
      throw property_tree_details::std_exception_impl<std::exception>(std::move(message));
  }
}

}  // namespace

void TranslatePropertyTreeResult(PropertyTreeResult* result) {
  if (!result) return;
  int32_t code = 0;
  std::string message;
  {
    // The inner block ends the result's life before Throw runs, and the guard also covers the
    // early return for success and a failed string allocation. The message is copied first because
    // its pointer may not outlive the release.
    ReleaseGuard guard{result};
    code = result->Code();
    if (code == proptree::kOk) return;
    const char* m = result->Message();
    message = m ? m : "";
  }
  Throw(code, std::move(message));
}

void PropertySetText(DleProperty* property, const wchar* text) {
  if (!property) throw modify_null_obj("PropertySetText: null property");
  bool empty = false;
  TranslatePropertyTreeResult(property->IsEmpty(&empty));
  // An empty property has no value at index 0 to change, so one is added instead.
  if (empty) {
    TranslatePropertyTreeResult(property->AddValue(text, nullptr));
    return;
  }
  DlePropertyValue* value = nullptr;
  TranslatePropertyTreeResult(property->GetValue(0, &value));
  if (!value) throw modify_null_obj("PropertySetText: no first value");
  TranslatePropertyTreeResult(value->SetText(text));
}

DlePropertyTree* PropertyFirstNode(DleProperty* property) {
  if (!property) throw modify_null_obj("PropertyFirstNode: null property");
  DlePropertyValue* value = nullptr;
  TranslatePropertyTreeResult(property->GetValue(0, &value));
  if (!value) throw modify_null_obj("PropertyFirstNode: no first value");
  DlePropertyTree* node = nullptr;
  TranslatePropertyTreeResult(value->GetNode(&node));
  // Only the value is checked for null; a successful GetNode that sets nothing gives the caller a
  // null node.
  return node;
}
