// The context of an open object: releasing what it owns.
#include "itemfs/restore_context.h"

#include <cstdlib>
#include <cstring>

#include "common/engine/memento.h"
#include "itemfs/item_restore.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

// Tears down an open object's context, matching each release to how the field was made: delete for
// objects and texts, free for raw buffers. Borrowed pointers such as itemMemento and the cursors
// are only zeroed, and the block itself stays allocated.
void ReleaseObjectContext(RestoreObjectContext* ctx) {
  if (!ctx) return;
  // The state is a void pointer, so the function stored beside it must destroy it.
  if (ctx->freeBrowseReadState) ctx->freeBrowseReadState(ctx->browseReadState);
  delete ctx->client;
  delete ctx->objectMemento;
  delete ctx->keptObject;  // before its memento, which it reads
  delete ctx->keptMemento;
  delete ctx->strings;
  delete ctx->junctions;
  for (wstr* t : ctx->nvarchars) delete t;
  for (wstr* t : ctx->ntexts) delete t;
  for (wstr* t : {ctx->contentTypeName, ctx->columnSet, ctx->itemFolderPath, ctx->threadPath, ctx->columnSetPath,
                  ctx->attachmentFolder, ctx->metaInfoText, ctx->description, ctx->keywords})
    delete t;
  for (uint8_t* b : ctx->sqlVariants) std::free(b);
  for (uint8_t* b : {ctx->metaCopy, ctx->webPartBuffer, ctx->buildDependencySet, ctx->fileFormatMetaInfo,
                     ctx->viewCopy})
    std::free(b);
  // Nulls the pointers just released, so a second call frees nothing twice.
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
}

}  // namespace itemfs
