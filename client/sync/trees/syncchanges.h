#pragma once
// Changes of the selective-sync selection: the user's new sync type for a folder is stored as
// a change (a row of the table Changes), and a sync-change event (type 35) later turns each
// change into the remote events that carry it out, counts them, and settles the change once
// they are done (syncchange::resolve, defined here).
//
// Every change belongs to one sync task: its events, the sync types it switches and the
// events that wake its resolution all name that task.
#include <QList>
#include <QString>
#include <QStringList>

#include "records/syncchange.h"

class FolderInfoCustom;

// Appends the change that moves the folder (its id, parent id and name are read) from the
// current to the requested sync type, for the task. False, with "error" on standard output,
// for a pair the table of moves does not hold (an unchanged type, or a type other than 0, 1,
// 3 and 7).
bool build_sync_changes(QList<syncchange>& changes, const FolderInfoCustom& folder, int current, int requested,
                        int task);

// The selection commands of the local server: each path is a folder of the task's local tree
// (absolute, or relative to the task's folder); folders not in the tree are skipped. The
// changes of the found folders are stored through filter_sync_changes, and every found folder
// gets the requested type at once.
void apply_sync_type_to_paths(const QStringList& paths, int requested, int task);

// Stores new changes of the task: stored changes of the same folders or of folders below them
// are dropped first, their queued events withdrawn; then a sync-change event is queued.
void filter_sync_changes(int task, const QList<syncchange>& changes);

// The folder-selection window's save: the task's stored changes are replaced by the new list
// (their events withdrawn), a sync-change event queued, and the on and off bits of every new
// change applied at once. True.
bool replace_sync_changes(int task, const QList<syncchange>& changes);

// At start-up: changes that were running (their events died with the last run) become pending
// again, and a sync-change event is queued for each task that has changes.
void reset_and_queue_sync_changes();

// The work of a sync-change event: every stored change, of every task, in id order, resolved
// once. `task` is the event's task.
void resolve_sync_changes(int task);
