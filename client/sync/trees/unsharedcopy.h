#pragma once
// A copy of a list that shares no storage with the original. Qt's lists share their storage
// between copies until one of them changes; a copy taken under a lock and read after it would
// then still be tied to the list that the lock's holder goes on changing.
#include <QList>

template <class T>
QList<T> unshared_copy(const QList<T>& list) {
  QList<T> out;
  out.reserve(list.size());
  for (const T& item : list) out.append(item);
  return out;
}
