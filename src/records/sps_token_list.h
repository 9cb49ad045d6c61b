#pragma once
// The entries of a SharePoint object's memento, as one list: for each token
// its name in code, its id, its key (exactly as stored: misspellings, case and
// the three keys without "=" included), the form of its value and which side
// uses it. Keys that occur more than once (under their own ids) have names
// that end with their group.
//
// The user columns of a list item (0x300CD to 0x30185) follow one rule and are
// not in this list; sps_tokens.h gives their ranges.
//
//   X(name, id, key, form, use)
//     form: TokenForm (None for an entry neither side carries)
//     use:  TokenUse
// clang-format off
#define MORVADINE_SPS_TOKENS(X) \
  /* Object type */ \
  X(ItemType, 0x30000, u"ItemType=", Text, Both) \
  /* Discussion thread path */ \
  X(DiscussionThread_Path, 0x30001, u"DiscussionThread_Path=", Text, Both) \
  /* Source version */ \
  X(sps_SourceVersion, 0x30002, u"sps_SourceVersion=", Text, Both) \
  /* Attachments and multiple streams of an item */ \
  X(MultipleAttachments, 0x30003, u"MultipleAttachments=", Number, Both) \
  X(MultipleStreams, 0x30004, u"MultipleStreams=", Number, Both) \
  X(MultipleStreamID, 0x30005, u"MultipleStreamID=", Number64, Both) \
  X(MultipleStreamBSN, 0x30006, u"MultipleStreamBSN=", Number64, Both) \
  X(MultipleStreamTYPE, 0x30007, u"MultipleStreamTYPE=", Number, Both) \
  X(MultipleStreamSize, 0x30008, u"MultipleStreamSize=", Number, Both) \
  /* Stream schema of an item */ \
  X(StreamSchema, 0x30009, u"StreamSchema=", Number, Both) \
  /* Stream map (DocsToStreams), repeated */ \
  X(DocsToStreamsHistVersion, 0x3000A, u"DocsToStreamsHistVersion=", Number, Both) \
  X(DocsToStreamLevel, 0x3000B, u"DocsToStreamLevel=", Number, Both) \
  X(DocsToStreamPartition, 0x3000C, u"DocsToStreamPartition=", Number, Both) \
  X(DocsToStreamBSN, 0x3000D, u"DocsToStreamBSN=", Number, Both) \
  X(DocsToStreamsID, 0x3000E, u"DocsToStreamsID=", Number64, Both) \
  /* Row flags of an item */ \
  X(RowOrdinalFlag, 0x3000F, u"RowOrdinalFlag=", Number, Both) \
  X(RowlationshipFlag, 0x30010, u"RowlationshipFlag=", Number, Both) \
  /* Navigation node, repeated */ \
  X(NavSiteId, 0x30011, u"NavSiteId=", Text, Both) \
  X(NavWebId, 0x30012, u"NavWebId=", Text, Both) \
  X(Eid, 0x30013, u"Eid=", Number, Both) \
  X(EidParent, 0x30014, u"EidParent=", Number, Both) \
  X(ElementType, 0x30015, u"ElementType=", Number, Both) \
  X(NavUrl, 0x30016, u"NavUrl=", Text, Both) \
  X(NavDocId, 0x30017, u"NavDocId=", Text, Both) \
  X(NavName, 0x30018, u"NavName=", Text, Both) \
  X(NavNameResource, 0x30019, u"NavNameResource=", Text, Both) \
  X(NodeMetaInfo, 0x3001A, u"NodeMetaInfo=", Text, Both) \
  X(NonNavPage, 0x3001B, u"NonNavPage=", Number, Both) \
  X(NavSequence, 0x3001C, u"NavSequence=", Number, Both) \
  X(RankChild, 0x3001D, u"RankChild=", Number, Both) \
  /* Feature, repeated */ \
  X(tp_Features_SiteId, 0x3001E, u"tp_Features_SiteId=", Text, Both) \
  X(tp_Features_WebId, 0x3001F, u"tp_Features_WebId=", Text, Both) \
  X(tp_Features_FeatureId, 0x30020, u"tp_Features_FeatureId=", Text, Both) \
  X(tp_Features_SolutionId, 0x30021, u"tp_Features_SolutionId=", Text, Both) \
  X(tp_Features_SolutionWebId, 0x30022, u"tp_Features_SolutionWebId=", Text, Both) \
  X(tp_Features_SolutionLevel, 0x30023, u"tp_Features_SolutionLevel=", Number, Both) \
  X(tp_Features_Properties, 0x30024, u"tp_Features_Properties=", WideText, Both) \
  /* Name-value pair, repeated */ \
  X(NameValuePair_ItemId, 0x30025, u"NameValuePair_ItemId=", Number, Both) \
  X(NameValuePair_Level, 0x30026, u"NameValuePair_Level=", Number, Both) \
  X(tp_NameValuePair_FieldId, 0x30027, u"tp_NameValuePair_FieldId=", Text, Both) \
  X(tp_NameValuePair_Value, 0x30028, u"tp_NameValuePair_Value=", Binary, Both) \
  /* List-item junction, repeated */ \
  X(tp_SiteId_Junction, 0x30029, u"tp_SiteId=", Text, Both) \
  X(tp_FieldId, 0x3002A, u"tp_FieldId=", Text, Both) \
  X(tp_DirName_Junction, 0x3002B, u"tp_DirName=", Text, Both) \
  X(tp_LeafName_Junction, 0x3002C, u"tp_LeafName=", Text, Both) \
  X(tp_UIVersion, 0x3002D, u"tp_UIVersion=", Number, Both) \
  X(tp_ID_Junction, 0x3002E, u"tp_ID=", Number, Both) \
  X(tp_Ordinal, 0x3002F, u"tp_Ordinal=", Number, Both) \
  X(tp_Level_Junction, 0x30030, u"tp_Level=", Number, Both) \
  X(tp_IsCurrentVersion, 0x30031, u"tp_IsCurrentVersion=", Number, Both) \
  X(tp_CalculatedVersion, 0x30032, u"tp_CalculatedVersion=", Number, Both) \
  X(tp_AUDJunctions_DocID, 0x30033, u"tp_AUDJunctions_DocID=", Text, Both) \
  X(tp_AUDJunctions_SourceListId, 0x30034, u"tp_AUDJunctions_SourceListId=", Text, Both) \
  /* Portal listing */ \
  X(CatID_Listing, 0x30035, u"CatID=", Text, ReadOnly) \
  X(ListingID, 0x30036, u"ListingID=", Text, ReadOnly) \
  X(Title_Listing, 0x30037, u"Title=", Text, ReadOnly) \
  X(CreatedBy, 0x30038, u"CreatedBy=", Text, ReadOnly) \
  /* Portal category */ \
  X(CatID_Category, 0x30039, u"CatID=", Text, Both) \
  X(ParentID, 0x3003A, u"ParentID", Text, Both) \
  X(CatName, 0x3003B, u"CatName=", Text, Both) \
  X(Description_Category, 0x3003C, u"Description=", Text, Both) \
  X(TemplateUrl, 0x3003D, u"TemplateUrl=", Text, Both) \
  X(InheritSecurity, 0x3003E, u"InheritSecurity=", Number, Both) \
  /* Role definition, repeated */ \
  X(RolesSiteID, 0x3003F, u"RolesSiteID=", Text, Both) \
  X(RolesWebId, 0x30040, u"RolesWebId=", Text, Both) \
  X(RolesRoleId, 0x30041, u"RolesRoleId=", Number, Both) \
  X(RolesPermMask, 0x30042, u"RolesPermMask=", Number64, Both) \
  X(RolesPermMaskDeny, 0x30043, u"RolesPermMaskDeny=", Number64, Both) \
  X(RolesType, 0x30044, u"RolesType=", Number, Both) \
  X(RolesWebGroupId, 0x30045, u"RolesWebGroupId=", Number, Both) \
  X(RolesTitle, 0x30046, u"RolesTitle=", Text, Both) \
  X(RolesDescription, 0x30047, u"RolesDescription=", Text, Both) \
  /* Role assignment, repeated (with 0x3006A) */ \
  X(RoleAssignmentSiteID, 0x30048, u"RoleAssignmentSiteID=", Text, Both) \
  X(RoleAssignmentScopeId, 0x30049, u"RoleAssignmentScopeId=", Text, Both) \
  X(RoleAssignmentRoleId, 0x3004A, u"RoleAssignmentRoleId=", Number, Both) \
  /* Content-type usage of a list, repeated */ \
  X(ContentTypeUsage_SiteId, 0x3004B, u"ContentTypeUsage_SiteId=", Text, WrittenOnly) \
  X(ContentTypeUsage_ContentTypeId, 0x3004C, u"ContentTypeUsage_ContentTypeId=", Binary, WrittenOnly) \
  X(ContentTypeUsage_WebId, 0x3004D, u"ContentTypeUsage_WebId=", Text, WrittenOnly) \
  X(ContentTypeUsage_ListId, 0x3004E, u"ContentTypeUsage_ListId=", Text, WrittenOnly) \
  X(ContentTypeUsage_IsFieldId, 0x3004F, u"ContentTypeUsage_IsFieldId=", Number, WrittenOnly) \
  X(ContentTypeUsage_Class, 0x30050, u"ContentTypeUsage_Class=", Number, WrittenOnly) \
  /* Event receiver, repeated */ \
  X(EventReceiver_Id, 0x30051, u"EventReceiver_Id=", Text, Both) \
  X(EventReceiver_EventName, 0x30052, u"EventReceiver_EventName=", Text, Both) \
  X(EventReceiver_SiteId, 0x30053, u"EventReceiver_SiteId=", Text, Both) \
  X(EventReceiver_WebId, 0x30054, u"EventReceiver_WebId=", Text, Both) \
  X(EventReceiver_HostId, 0x30055, u"EventReceiver_HostId=", Text, WrittenOnly) \
  X(EventReceiver_HostType, 0x30056, u"EventReceiver_HostType=", Number, Both) \
  X(EventReceiver_ItemId, 0x30057, u"EventReceiver_ItemId=", NumberText, Both) \
  X(EventReceiver_DirName, 0x30058, u"EventReceiver_DirName=", Text, Both) \
  X(EventReceiver_LeafName, 0x30059, u"EventReceiver_LeafName=", Text, Both) \
  X(EventReceiver_Synchronization, 0x3005A, u"EventReceiver_Synchronization=", Number, Both) \
  X(EventReceiver_EventType, 0x3005B, u"EventReceiver_EventType=", Number, Both) \
  X(EventReceiver_SequenceNumber, 0x3005C, u"EventReceiver_SequenceNumber=", Number, Both) \
  X(EventReceiver_SolutionId, 0x3005D, u"EventReceiver_SolutionId=", Text, Both) \
  X(EventReceiver_Assembly, 0x3005E, u"EventReceiver_Assembly=", Text, Both) \
  X(EventReceiver_EventClass, 0x3005F, u"EventReceiver_EventClass=", Text, Both) \
  X(EventReceiver_Data, 0x30060, u"EventReceiver_Data=", Text, Both) \
  X(EventReceiver_Filter, 0x30061, u"EventReceiver_Filter=", Text, Both) \
  X(EventReceiver_SourceId, 0x30062, u"EventReceiver_SourceId=", Binary, Both) \
  X(EventReceiver_SourceType, 0x30063, u"EventReceiver_SourceType=", Number, Both) \
  X(EventReceiver_Credential, 0x30064, u"EventReceiver_Credential=", Number, Both) \
  X(EventReceiver_ContextType, 0x30065, u"EventReceiver_ContextType=", Binary, Both) \
  X(EventReceiver_ContextEventType, 0x30066, u"EventReceiver_ContextEventType=", Binary, Both) \
  X(EventReceiver_ContextId, 0x30067, u"EventReceiver_ContextId=", Binary, Both) \
  X(EventReceiver_ContextObjectId, 0x30068, u"EventReceiver_ContextObjectId=", Binary, Both) \
  X(EventReceiver_ContextCollectionId, 0x30069, u"EventReceiver_ContextCollectionId=", Binary, Both) \
  /* Role assignment, continued */ \
  X(PrincipalId, 0x3006A, u"PrincipalId=", Number, Both) \
  /* Permission scope, repeated */ \
  X(PermsSiteId, 0x3006B, u"PermsSiteId=", Text, Both) \
  X(ScopeID, 0x3006C, u"ScopeID=", Text, Both) \
  X(RoleDefWebId, 0x3006D, u"RoleDefWebId=", Text, Both) \
  X(PermsWebId, 0x3006E, u"PermsWebId=", Text, Both) \
  X(PermsACL, 0x3006F, u"PermsACL=", Binary, Both) \
  /* Site group, repeated */ \
  X(SiteGroups_SiteID, 0x30070, u"SiteGroups_SiteID=", Text, Both) \
  X(SiteGroups_ID, 0x30071, u"SiteGroups_ID=", Number, Both) \
  X(SiteGroups_Title, 0x30072, u"SiteGroups_Title=", Text, Both) \
  X(SiteGroups_Description, 0x30073, u"SiteGroups_Description=", Text, Both) \
  X(SiteGroups_Owner, 0x30074, u"SiteGroups_Owner=", Number, Both) \
  /* Site group membership, repeated */ \
  X(SiteGroupMembership_SiteID, 0x30075, u"SiteGroupMembership_SiteID=", Text, Both) \
  X(SiteGroup_ID, 0x30076, u"SiteGroup_ID=", Number, Both) \
  X(SiteMemeber_ID, 0x30077, u"SiteMemeber_ID=", Number, Both) \
  /* Portal permission, repeated */ \
  X(PermID, 0x30078, u"PermID=", Number, Both) \
  X(UserGroupID, 0x30079, u"UserGroupID=", Number, Both) \
  X(PortalMask, 0x3007A, u"PortalMask=", Number, Both) \
  X(MemberIsUser, 0x3007B, u"MemberIsUser=", Number, Both) \
  X(PermDomainGroup, 0x3007C, u"PermDomainGroup=", Number, Both) \
  /* Portal category permission */ \
  X(CatID_CatPerm, 0x3007D, u"CatID=", Text, WrittenOnly) \
  X(CatPermID, 0x3007E, u"CatPermID=", Number, WrittenOnly) \
  /* Parent web of a portal category */ \
  X(CatParentWebId, 0x3007F, u"CatParentWebId=", Text, Both) \
  X(CatParentsFullUrl, 0x30080, u"CatParentsFullUrl=", Text, Both) \
  /* Portal ids */ \
  X(PortalPermID, 0x30081, u"PortalPermID=", None, NotCarried) \
  X(PortalVersion, 0x30082, u"PortalVersion=", None, NotCarried) \
  /* Web group membership, repeated */ \
  X(WebGroupsMemebership_SiteID, 0x30083, u"WebGroupsMemebership_SiteID=", Text, Both) \
  X(WebGroup_ID, 0x30084, u"WebGroup_ID=", Number, Both) \
  X(WebMemeber_ID, 0x30085, u"WebMemeber_ID=", Number, Both) \
  /* Document (AllDocs row of an item) */ \
  X(SiteId, 0x30086, u"SiteId=", Text, Both) \
  X(DatabaseId, 0x30087, u"DatabaseId=", None, NotCarried) \
  X(DocsId, 0x30088, u"DocsId=", Text, Both) \
  X(DocsWebId, 0x30089, u"DocsWebId=", Text, Both) \
  X(DocsListId, 0x3008A, u"DocsListId=", Text, Both) \
  X(VirusInfo, 0x3008B, u"VirusInfo=", Text, Both) \
  X(UrlPath, 0x3008C, u"UrlPath=", None, NotCarried) \
  X(WebsFullUrl, 0x3008D, u"WebsFullUrl=", None, NotCarried) \
  X(UserLogin, 0x3008E, u"UserLogin=", None, NotCarried) \
  X(DirName, 0x3008F, u"DirName=", Text, Both) \
  X(LeafName, 0x30090, u"LeafName=", Text, Both) \
  X(SetupPath, 0x30091, u"SetupPath=", Text, Both) \
  X(Title_Doc, 0x30092, u"Title=", None, NotCarried) \
  X(Author_Doc, 0x30093, u"Author=", None, NotCarried) \
  X(Description_Doc, 0x30094, u"Description=", None, NotCarried) \
  X(Keywords, 0x30095, u"Keywords=", None, NotCarried) \
  X(ImgDate, 0x30096, u"ImgDate=", None, NotCarried) \
  X(DeleteTransactionId, 0x30097, u"DeleteTransactionId=", None, NotCarried) \
  X(TimeCreated, 0x30098, u"TimeCreated=", Date, Both) \
  X(TimeLastModified, 0x30099, u"TimeLastModified=", Date, Both) \
  X(DocLibRowId, 0x3009A, u"DocLibRowId=", Number, Both) \
  X(DocsSize, 0x3009B, u"DocsSize=", Number, Both) \
  X(Level, 0x3009C, u"Level=", Number, Both) \
  X(ContentSize, 0x3009D, u"ContentSize=", None, NotCarried) \
  X(MetaInfoSize, 0x3009E, u"MetaInfoSize=", Number, Both) \
  X(Dirty, 0x3009F, u"Dirty=", Number, Both) \
  X(DocsFlags, 0x300A0, u"DocsFlags=", Number, Both) \
  X(UIVersion, 0x300A1, u"UIVersion=", Number, Both) \
  X(Version, 0x300A2, u"Version=", Number, Both) \
  X(DocIsCurrentVersion, 0x300A3, u"DocIsCurrentVersion=", Number, Both) \
  X(WebLanguage, 0x300A4, u"WebLanguage=", Number, Both) \
  X(VirusVendorId, 0x300A5, u"VirusVendorId=", Number, Both) \
  X(VirusStatus, 0x300A6, u"VirusStatus=", Number, Both) \
  X(ItemScopeId, 0x300A7, u"ItemScopeId=", Text, Both) \
  X(CheckinComment, 0x300A8, u"CheckinComment=", Text, Both) \
  X(BuildDependencySet, 0x300A9, u"BuildDependencySet=", Binary, Both) \
  X(BuildDependencySetSize, 0x300AA, u"BuildDependencySetSize=", Number, WrittenOnly) \
  X(FileFormatMetaInfo, 0x300AB, u"FileFormatMetaInfo=", Binary, Both) \
  X(FileFormatMetaInfoSize, 0x300AC, u"FileFormatMetaInfoSize=", Number, WrittenOnly) \
  X(InternalVersion, 0x300AD, u"InternalVersion=", Number, Both) \
  X(BSN, 0x300AE, u"BSN=", Number, Both) \
  X(MetaInfoVersion, 0x300AF, u"MetaInfoVersion=", Number, Both) \
  X(MetaInfoStream, 0x300B0, u"MetaInfoStream=", Binary, Both) \
  X(ETagVersion, 0x300B1, u"ETagVersion=", Number, Both) \
  X(EffectiveVersion, 0x300B2, u"EffectiveVersion=", Number, Both) \
  X(BumpVersion, 0x300B3, u"BumpVersion=", Number, Both) \
  X(ContentVersion, 0x300B4, u"ContentVersion=", Number, Both) \
  X(SetUpPathVersion, 0x300B5, u"SetUpPathVersion=", Number, Both) \
  X(Type, 0x300B6, u"Type=", Number, Both) \
  X(HasStream, 0x300B7, u"HasStream=", Number, Both) \
  X(UserProfile, 0x300B8, u"UserProfile=", Number, ReadOnly) \
  /* List item (AllUserData row of an item) */ \
  X(tp_ID_Item, 0x300B9, u"tp_ID=", Number, Both) \
  X(tp_ListId_Item, 0x300BA, u"tp_ListId=", Text, Both) \
  X(tp_SiteId_Item, 0x300BB, u"tp_SiteId=", Text, Both) \
  X(tp_Version_Item, 0x300BC, u"tp_Version=", Number, Both) \
  X(tp_Author_Item, 0x300BD, u"tp_Author=", Number, Both) \
  X(tp_Editor, 0x300BE, u"tp_Editor=", Number, Both) \
  X(tp_Ordering, 0x300BF, u"tp_Ordering=", Text, Both) \
  X(tp_ThreadIndex, 0x300C0, u"tp_ThreadIndex=", Text, Both) \
  X(tp_HasAttachment, 0x300C1, u"tp_HasAttachment=", Number, Both) \
  X(tp_ModerationStatus, 0x300C2, u"tp_ModerationStatus=", Number, Both) \
  X(tp_RowOrdinal, 0x300C3, u"tp_RowOrdinal=", Number, Both) \
  X(tp_IsCurrent, 0x300C4, u"tp_IsCurrent=", Number, Both) \
  X(tp_ItemOrder, 0x300C5, u"tp_ItemOrder=", Number, Both) \
  X(tp_InstanceID, 0x300C6, u"tp_InstanceID=", Number, Both) \
  X(tp_GUID, 0x300C7, u"tp_GUID=", Text, Both) \
  X(tp_Size, 0x300C8, u"tp_Size=", Number, Both) \
  X(tp_ContentType, 0x300C9, u"tp_ContentType=", Text, Both) \
  X(tp_ContentTypeId, 0x300CA, u"tp_ContentTypeId=", Text, Both) \
  X(tp_DirName_Item, 0x300CB, u"tp_DirName=", Text, Both) \
  X(tp_LeafName_Item, 0x300CC, u"tp_LeafName=", Text, Both) \
  /* (the user columns 0x300CD to 0x30185 go here by rule) */ \
  /* Column set of an item */ \
  X(tp_ColumnSet, 0x30186, u"tp_ColumnSet=", WideText, Both) \
  /* List */ \
  X(tp_WebId, 0x30187, u"tp_WebId=", Text, Both) \
  X(tp_ID_List, 0x30188, u"tp_ID=", Text, Both) \
  X(tp_Title, 0x30189, u"tp_Title=", Text, Both) \
  X(tp_DeleteCount, 0x3018A, u"tp_DeleteCount=", Number, Both) \
  X(tp_Version_List, 0x3018B, u"tp_Version=", Number, Both) \
  X(tp_Author_List, 0x3018C, u"tp_Author=", Number, Both) \
  X(tp_BaseType, 0x3018D, u"tp_BaseType=", Number, Both) \
  X(tp_ServerTemplate, 0x3018E, u"tp_ServerTemplate=", Number, Both) \
  X(tp_RootFolder, 0x3018F, u"tp_RootFolder=", Text, Both) \
  X(tp_Template, 0x30190, u"tp_Template=", Text, Both) \
  X(tp_ImageUrl, 0x30191, u"tp_ImageUrl=", Text, Both) \
  X(tp_ReadSecurity, 0x30192, u"tp_ReadSecurity=", Number, Both) \
  X(tp_WriteSecurity, 0x30193, u"tp_WriteSecurity=", Number, Both) \
  X(toDescription, 0x30194, u"toDescription=", WideText, Both) \
  X(tp_Direction, 0x30195, u"tp_Direction=", Number, Both) \
  X(tp_Flags, 0x30196, u"tp_Flags=", Number64, Both) \
  X(tp_ThumbnailSize, 0x30197, u"tp_ThumbnailSize=", Number, Both) \
  X(tp_WebImageWidth, 0x30198, u"tp_WebImageWidth=", Number, Both) \
  X(tp_WebImageHeight, 0x30199, u"tp_WebImageHeight=", Number, Both) \
  X(tp_ItemCount, 0x3019A, u"tp_ItemCount=", Number, Both) \
  X(EntityId, 0x3019B, u"EntityId=", Number, Both) \
  X(DataSource, 0x3019C, u"DataSource=", Text, Both) \
  X(tp_Fields, 0x3019D, u"tp_Fields=", Binary, Both) \
  X(tp_ScopeId, 0x3019E, u"tp_ScopeId=", Text, Both) \
  X(tp_ACL, 0x3019F, u"tp_ACL", Binary, Both) \
  X(tp_ACLSize, 0x301A0, u"tp_ACLSize", Number, Both) \
  X(featuried, 0x301A1, u"featuried=", Text, Both) \
  X(tp_SendToLocation, 0x301A2, u"tp_SendToLocation=", Text, Both) \
  X(tp_MaxMajorVersionCount, 0x301A3, u"tp_MaxMajorVersionCount=", Number, Both) \
  X(tp_MaxMajorwithMinorVersionCount, 0x301A4, u"tp_MaxMajorwithMinorVersionCount=", Number, Both) \
  X(contenttypes, 0x301A5, u"contenttypes=", Binary, Both) \
  X(quicklaunchoption, 0x301A6, u"quicklaunchoption=", Number, Both) \
  /* Site collection */ \
  X(Id, 0x301A7, u"Id=", Text, Both) \
  X(FullUrl_Site, 0x301A8, u"FullUrl=", Text, Both) \
  X(NextUserOrGroupId, 0x301A9, u"NextUserOrGroupId=", Number, Both) \
  X(OwnerID, 0x301AA, u"OwnerID=", Number, Both) \
  X(SecondaryContactID, 0x301AB, u"SecondaryContactID=", Number, Both) \
  X(PortalURL, 0x301AC, u"PortalURL=", Text, Both) \
  X(HostHeader, 0x301AD, u"HostHeader=", Text, Both) \
  X(PortalName, 0x301AE, u"PortalName=", Text, Both) \
  /* Web */ \
  X(WebTemplate, 0x301AF, u"WebTemplate=", Number, Both) \
  X(FullUrl_Web, 0x301B0, u"FullUrl=", Text, Both) \
  X(Language, 0x301B1, u"Language=", Number, Both) \
  X(Locale, 0x301B2, u"Locale=", Number, Both) \
  X(Collation, 0x301B3, u"Collation=", Number, Both) \
  X(Title_Web, 0x301B4, u"Title=", Text, Both) \
  X(Description_Web, 0x301B5, u"Description=", Text, Both) \
  X(WebsScopeId, 0x301B6, u"WebsScopeId=", Text, Both) \
  X(WebsACL, 0x301B7, u"WebsACL=", Binary, Both) \
  X(AnonymousPermMask, 0x301B8, u"AnonymousPermMask=", Number64, Both) \
  X(WebSiteId, 0x301B9, u"WebSiteId=", Text, Both) \
  X(FirstUniqueAncestorWebId, 0x301BA, u"FirstUniqueAncestorWebId=", Text, Both) \
  X(DefTheme, 0x301BB, u"DefTheme=", Text, Both) \
  X(SiteLogUrl, 0x301BC, u"SiteLogUrl=", Text, Both) \
  X(SiteLogoDescription, 0x301BD, u"SiteLogoDescription=", Text, Both) \
  X(Author_Web, 0x301BE, u"Author=", Number, Both) \
  X(ProvisionConfig, 0x301BF, u"ProvisionConfig=", Number, Both) \
  /* Web-part XML reference */ \
  X(WebPartXmlOffSet, 0x301C0, u"WebPartXmlOffSet=", Number64, Both) \
  X(WebPartXmlSize, 0x301C1, u"WebPartXmlSize=", Number, Both) \
  X(XMLWebPartsStart, 0x301C2, u"XMLWebPartsStart=", Text, Both) \
  /* Site-collection metadata XML */ \
  X(SiteCollMetadataXml, 0x301C3, u"SiteCollMetadataXml=", Utf16, Both) \
  /* Web, continued */ \
  X(Flags, 0x301C4, u"Flags=", Number, Both) \
  /* User, repeated */ \
  X(tp_SiteID, 0x301C5, u"tp_SiteID=", Text, Both) \
  X(tp_User_ID, 0x301C6, u"tp_User_ID=", Number, Both) \
  X(tp_User_GUID, 0x301C7, u"tp_User_GUID=", Text, Both) \
  X(tp_SystemID, 0x301C8, u"tp_SystemID=", Binary, Both) \
  X(tp_Deleted, 0x301C9, u"tp_Deleted=", Number, Both) \
  X(tp_Login, 0x301CA, u"tp_Login=", Text, Both) \
  X(tp_User_Title, 0x301CB, u"tp_User_Title=", Text, Both) \
  X(tp_IsDomainGroup, 0x301CC, u"tp_IsDomainGroup=", Number, Both) \
  X(tp_SiteAdmin, 0x301CD, u"tp_SiteAdmin=", Number, Both) \
  X(tp_Email, 0x301CE, u"tp_Email=", Text, Both) \
  /* Web group, repeated */ \
  X(WebGroups_SiteID, 0x301CF, u"WebGroups_SiteID=", Text, Both) \
  X(WebID, 0x301D0, u"WebID=", Text, Both) \
  X(WebGroups_ID, 0x301D1, u"WebGroups_ID=", Number, Both) \
  X(WebGroups_Title, 0x301D2, u"WebGroups_Title=", Text, Both) \
  X(WebGroups_Description, 0x301D3, u"WebGroups_Description=", Text, Both) \
  X(WebGroups_Type, 0x301D4, u"WebGroups_Type=", Number, Both) \
  /* Web part, repeated */ \
  X(tp_web_part_ID, 0x301D5, u"tp_web_part_ID=", Text, Both) \
  X(tp_web_part_Type, 0x301D6, u"tp_web_part_Type=", Number, Both) \
  X(tp_web_part_Flags, 0x301D7, u"tp_web_part_Flags=", Number, Both) \
  X(tp_PartOrder, 0x301D8, u"tp_PartOrder=", Number, Both) \
  X(tp_BaseViewID, 0x301D9, u"tp_BaseViewID=", Number, Both) \
  X(tp_ZoneID, 0x301DA, u"tp_ZoneID=", Text, Both) \
  X(tp_DisplayName, 0x301DB, u"tp_DisplayName=", Text, Both) \
  X(tp_View, 0x301DC, u"tp_View=", Binary, Both) \
  X(tp_AllUsersProperties, 0x301DD, u"tp_AllUsersProperties=", Binary, Both) \
  X(tp_PerUserProperties, 0x301DE, u"tp_PerUserProperties=", Binary, Both) \
  X(tp_PageUrlId, 0x301DF, u"tp_PageUrlId=", Text, Both) \
  X(tp_IsIncluded, 0x301E0, u"tp_IsIncluded=", Number, Both) \
  X(tp_Level_WebPart, 0x301E1, u"tp_Level=", Number, Both) \
  X(tp_WebPartUserId, 0x301E2, u"tp_WebPartUserId=", Number, Both) \
  X(tp_WebPartVersion, 0x301E3, u"tp_WebPartVersion=", Number, Both) \
  X(tp_Web_ContentTypeId, 0x301E4, u"tp_Web_ContentTypeId=", Text, Both) \
  X(tp_Assembly, 0x301E5, u"tp_Assembly=", Text, Both) \
  X(tp_WebPartClass, 0x301E6, u"tp_WebPartClass=", Text, Both) \
  X(tp_SolutionId, 0x301E7, u"tp_SolutionId=", Text, Both) \
  X(tp_WebPartIdProperty, 0x301E8, u"tp_WebPartIdProperty=", Text, Both) \
  X(tp_ListId_WebPart, 0x301E9, u"tp_ListId=", Text, Both) \
  X(tp_List_Title, 0x301EA, u"tp_List_Title=", Text, Both) \
  X(tp_WebPartTypeId, 0x301EB, u"tp_WebPartTypeId=", Text, Both)
// clang-format on
