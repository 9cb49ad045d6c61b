#pragma once
// Visibility of names across shared objects. Everything is hidden unless
// marked: the plug-in marks its few exports, each engine stand-in marks the
// interface it offers to the plug-in.
#define MV_EXPORT __attribute__((visibility("default")))

#ifdef MORVADINE_BUILDING_ENGINE
#define ENGINE_API __attribute__((visibility("default")))
#else
#define ENGINE_API __attribute__((visibility("default")))
#endif
