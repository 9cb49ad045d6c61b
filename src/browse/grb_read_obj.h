#pragma once
// The read of an object opened on a browse handle: the object's item stream,
// call by call. Each call hands the engine one of: the header of a new data
// stream (a "STAN" content stream or a "SPDO" named part), the name header
// of a named part, a piece of a part's payload, or the end of the data.
//
// For one object the parts are "Memento_Bin_Buf" (left out when the binary
// form is empty), "Memento_Buf", the content ("STAN", or a "SPDO" part
// "Content" carrying the leaf name for an attachment and no name for a
// picture rendition), "MetaData" and an empty "NumberOfColumn". When the
// open stands for several objects, the further objects follow at the end of
// each one (browse/grb_extra_objects.h, browse/grb_pictures.h).
//
// A payload reports the bytes it delivered, never more than its part has
// left: the stream carries exactly what its header announced. Failures are
// recorded on the handle's last error with their message.
#include <cstdint>

#include "common/engine/funclist.h"

extern "C" {
fsops::ReadObj_fn SPSV2GRB_ReadObj;  // slot 25
}
