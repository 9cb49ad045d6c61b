#pragma once
// The restore-metadata document of a farm resource.
//
// For every resource it backs up, the plug-in leaves the engine a small XML
// document on the handle that names the resource and what belongs with it at
// restore: its sibling databases and the drives its data lies on. The tree is
// a property tree over UTF-8 text; the writer's output (declared "utf-16",
// two blanks per level) is handed out as UTF-16.
//
//   <RestoreMetadata RestoreType="5" RestoreSubType="2">
//     <AssociateResourceList>                  (only with resources)
//       <Resource Name=".." AltName=".." DleType=".." DleSubType=".."
//                 IsCriticalComponentForDR=".." IsSinglePassRecoverable=".."
//                 IsP2Vable=".." CouldBeRestoredTogether=".."
//                 MustBeRestoredTogether="..">
//         <DependentResourceList>              (only with dependents)
//           <Resource Name="C:" AltName="" DleType="0" DleSubType="0"/>
//     <IncompleteReasonList>                   (only with reasons)
//       <IncompleteReason ReasonCode=".." MessageCode=".." [ReasonText=".."]
//                         [ReasonCodeUMI=".."]>
//         <ParameterList><Parameter Value=".."/></ParameterList>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "common/engine/records.h"
#include "common/wtext.h"

struct RestoreResource {
  wstr name;
  wstr altName;
  uint32_t dleType = 0;
  uint32_t dleSubType = 0;
  bool criticalForDr = false;
  bool singlePassRecoverable = false;
  bool p2vable = false;
  bool couldBeRestoredTogether = false;
  bool mustBeRestoredTogether = false;
  std::vector<std::shared_ptr<RestoreResource>> dependents;

  // The dependent whose name equals `name` exactly, else a new one appended.
  RestoreResource& FindOrAddDependent(wview name);
};

struct IncompleteReasonRecord {
  uint32_t reasonCode = 0;
  uint32_t messageCode = 0;
  std::vector<wstr> parameters;
  wstr reasonText;
  wstr reasonCodeUmi;
};

struct RestoreMetadataBuilder {
  std::vector<std::shared_ptr<RestoreResource>> resources;
  std::vector<std::shared_ptr<IncompleteReasonRecord>> incompleteReasons;
  int32_t restoreType = 0;
  uint32_t restoreSubType = 0;

  // The resource whose name equals `name` exactly, else a new one appended.
  RestoreResource& FindOrAddResource(wview name);
};

// Builds the tree and writes it; false (and `out` empty) when the writer fails.
bool SPS2_WriteRestoreMetadataXml(const RestoreMetadataBuilder& builder, wstr& out);
// The root element with its two attributes and the two lists below it.
bool SPS2_BuildRestoreMetadataTree(const RestoreMetadataBuilder& builder, boost::property_tree::ptree& tree);
bool SPS2_AddResourceList(const RestoreMetadataBuilder& builder, boost::property_tree::ptree& root);
bool SPS2_AddIncompleteReasons(const RestoreMetadataBuilder& builder, boost::property_tree::ptree& root);

// Gathers the document's facts for the handle's entry: its kind and type, the
// sibling databases below its parent, and the drives marked in
// `drive_letters` (26 words, A to Z; null for none).
RestoreMetadataBuilder SPS2_CollectRestoreMetadata(const FSYS_HAND_STRUCT* hand, const uint32_t* drive_letters);

// Keeps `text` in the handle's restore-metadata string (made on first use,
// overwritten later; the engine frees it with the handle). 0 also when either
// argument is absent; 0xE0008442 when memory is short.
int32_t SPS2_StoreRestoreMetadata(FSYS_HAND_STRUCT* hand, const wchar* text);

// Collects, writes and stores the document of the handle; answers 0.
int32_t SPS2_BuildRestoreMetadataWith(FSYS_HAND_STRUCT* hand, const uint32_t* drive_letters);

// The same for a farm handle, with the drives of its context's drive-letter
// table (none without a farm context); answers 0.
int32_t SPS2_BuildRestoreMetadata(FSYS_HAND_STRUCT* hand);
