#pragma once
// Thins out the remote events that piled up while the program was stopped, before presync
// handles any of them: lock and unlock events go, and of the creations and deletions of one
// file in one folder only the last word stays. Each dropped event loses its event-number row;
// the highest dropped id is then stored as processed for every task whose initial sync is
// done, so the feed is not asked for it again.
#include <QList>
#include <QSharedPointer>

#include "records/remoteevententity.h"

namespace presyncsimplifier {

using RemoteEvents = QList<QSharedPointer<RemoteEventEntity>>;

// Runs the four passes over `queue` (changed in place) and returns the events it removed, in
// the order they were removed. Events are dropped by identity: an engine-made event (id 0)
// never takes another id-0 event with it.
RemoteEvents simplify(RemoteEvents& queue);

}  // namespace presyncsimplifier
