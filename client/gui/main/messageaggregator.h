#pragma once
// Groups repeated warnings: the texts posted under one kind within 100 ms of each other are
// shown together in one alert, with the singular text for one and the plural text listing them
// all in their arrival order, and the same list in its details. Kinds: 0 folders moved that are
// not synchronised, 1 folder moves the platform refused. Any thread may post.
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <cstdint>

class MessageAggregator : public QObject {
  Q_OBJECT

 public:
  static constexpr int kGroupingMs = 100;

  static void post(std::int8_t kind, const QString& text);

 public slots:
  // Shows every kind whose last text is at least 100 ms old (GUI thread, from the timers).
  void displayMessage();

 private:
  struct Entry {
    qint64 dueAt = 0;
    QStringList texts;
  };

  MessageAggregator();
  static MessageAggregator* instance();
  void addMessage(std::int8_t kind, const QString& text);
  void armTimer(int ms);

  QMap<std::int8_t, Entry> entries;
  QMutex mutex;
};
