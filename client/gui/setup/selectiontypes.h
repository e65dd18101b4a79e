#pragma once
// The small types the folder selection and the root folder page share.
#include <QMetaType>
#include <QtGlobal>

// The number of a row of the folder tree page: 0 is the root row ("Select all"), the others are
// numbered from 1 in the order their folders were first registered.
using ItemId = quint64;

// How the first synchronisation of a new task treats the two sides.
using SyncDirection = int;
namespace syncdirection {
constexpr SyncDirection platformFirst = 0;  // stored as "remote"
constexpr SyncDirection computerFirst = 1;  // stored as "local"
constexpr SyncDirection merge = 2;          // stored as "none"; also an empty root folder's
}  // namespace syncdirection

// Registers both names with Qt's meta-type system, so that signals that carry them can be
// queued and observed by name. Each window that uses them calls it before connecting.
inline void registerSelectionTypes() {
  qRegisterMetaType<ItemId>("ItemId");
  qRegisterMetaType<SyncDirection>("SyncDirection");
}
