#pragma once
// The two generated pictures of a picture library's image: the thumbnail in
// the folder's hidden "_t" sub-folder and the web rendition in "_w", each
// named after the image with its extension folded into the name and ".jpg"
// appended ("photo.png" -> "photo_png.jpg"). The read streams them after the
// image as objects of their own.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace browse {

enum RenditionKind : int32_t { kThumbnail = 0, kWebRendition = 1 };

// The rendition name of a leaf name (a version's ":major.minor" dropped);
// empty when the leaf has no extension.
wstr RenditionName(wview leafName);

// Prepares one rendition of the object's picture: its row found, its id and
// sizes in the block, its records in a fresh memento, the part sequence
// started again. 0; kImagePageFailure when there is no such rendition;
// kExtraObjectFailed when the memento cannot be made or there is no
// documents cursor; on a 2013 image a stream-information failure.
int32_t OpenPictureRenditions(_FILE_HAND_STRUCT* file, int32_t picture, int32_t which);

}  // namespace browse
