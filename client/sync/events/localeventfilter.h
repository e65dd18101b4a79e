#pragma once
// The selective synchronisation seen from the events: whether a local change may reach the
// platform given the sync types of the folders concerned, and the undoing of a refused one.
#include <QSharedPointer>
#include <QString>

#include "records/localevent.h"
#include "records/remoteevententity.h"

enum FilterVerdict : int {
  Cancel = 0,   // refused: undone on disk, then settled
  Process = 1,  // goes to the local handlers
  Ignore = 2,   // settled without anything undone
  Wait = 3,     // its parent folder's own creation is still waiting: it goes back behind it
};

FilterVerdict filterLocalEvent(const QSharedPointer<LocalEvent>& event);
void revertLocalEvent(const QSharedPointer<LocalEvent>& event);
// Whether a folder of the task may be moved from one folder to another (0 refused, 1 allowed,
// 2 ignored), as the shell asks before a move.
FilterVerdict compare_move_sync_types(int taskId, const QString& source, const QString& target);
// Whether the selective synchronisation excludes a remote event (true: drop it); a file or
// folder moved out of what is synchronised may become a deletion, a folder moved into it a
// recorded sync change.
bool filterRemoteEvent(const QSharedPointer<RemoteEventEntity>& event);
