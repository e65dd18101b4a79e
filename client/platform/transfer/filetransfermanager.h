#pragma once
// The transfer object each event worker of the engine embeds. It holds nothing: transfers run
// on the pool's threads.
#include <QObject>

class FileTransferManager : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
};
