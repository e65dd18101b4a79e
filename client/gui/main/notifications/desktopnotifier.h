#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus): where
// one runs, the notices are handed to it instead of being shown in the program's own window (a
// Wayland session lets no program place a window in a screen corner).
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

class DesktopNotifier {
 public:
  // Null when the session bus has no notification service.
  static std::unique_ptr<DesktopNotifier> find();

  // Shows a notice, in place of the one of that id when it is not 0; the id of the notice
  // shown, 0 when the service did not answer.
  quint32 notify(quint32 replacesId, const QString& title, const QString& text, const QImage& picture, int timeoutMs);
  void close(quint32 id);

 private:
  DesktopNotifier() = default;
  bool bodyMarkup = false;
};
