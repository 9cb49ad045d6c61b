#pragma once
// The demo's content database as the content-image builder describes it
// (tests/tools/make_demo_content writes demo/ from it), and the scripted
// answers of the item-restore target that fshost restore-item writes into.
#include <string>

#include "support/content_image.h"

namespace testsupport::content {

// The root site collection with its root web, its lists and documents.
Description DemoDescription();

// The document fshost restore-item restores in the demo, by its folder and
// leaf name in the description.
constexpr char16_t kDemoRestoreFolder[] = u"Shared Documents";
constexpr char16_t kDemoRestoreLeaf[] = u"welcome.txt";
const Document& DemoRestoreDocument(const Description& d);

// The target's answers about the document of DemoRestoreDocument (restored
// into the site /sites/a of the demo farm's content database): with `held`
// the target holds that version of it already, else it holds no such
// document. The script format of the scripted driver.
std::string DemoRestoreAnswers(const Description& d, bool held);

}  // namespace testsupport::content
