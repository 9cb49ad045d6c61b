#pragma once
// The plug-in's calls of the engine's property tree (common/engine/
// property_tree.h). Every call answers a result object; a failed result
// becomes an exception that carries the result's message:
//
//   code  exception
//   0     none (also for no result)
//   1     property_tree_details::std_exception_impl<std::exception>
//   2     std::runtime_error
//   3     property_tree_details::std_exception_impl<std::bad_alloc>
//   4     std::out_of_range
//   5     invalid_property_name
//   6     duplicate_property_name
//   7     modify_null_obj
//   8     type_conversion_error
//   other as 1
//
// The exceptions stay inside the code that fills a tree: the DLE object's
// property operation catches them and answers a status.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/engine/property_tree.h"
#include "common/wtext.h"

namespace property_tree_details {

// An exception of type Base whose what() answers the message it holds.
template <class Base>
class std_exception_impl : public Base {
 public:
  explicit std_exception_impl(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The property-tree failures of their own kind (codes 5 to 8), each a
// distinct type derived from std::exception.
template <int Code>
class property_error : public std::exception {
 public:
  explicit property_error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace property_tree_details

using invalid_property_name = property_tree_details::property_error<5>;
using duplicate_property_name = property_tree_details::property_error<6>;
using modify_null_obj = property_tree_details::property_error<7>;
using type_conversion_error = property_tree_details::property_error<8>;

// Takes the result over: reads its code and message, releases it, and throws
// as tabled above; returns for no result and for code 0.
void TranslatePropertyTreeResult(PropertyTreeResult* result);

// Sets the property's text: a new value holding it when the property is
// empty, else the text of its first value. Throws as above; a null property
// throws modify_null_obj.
void PropertySetText(DleProperty* property, const wchar* text);

// The node of the property's first value. Throws as above.
DlePropertyTree* PropertyFirstNode(DleProperty* property);
