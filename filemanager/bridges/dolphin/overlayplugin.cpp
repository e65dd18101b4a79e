// Dolphin's overlay plug-in: the program's overlay icon on each local file Dolphin shows,
// through the extension libraries, and a new one as soon as the program announces a change.
// Dolphin takes the plug-in's root object itself as the overlay plug-in (no factory).
#include <KOverlayIconPlugin>

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QUrl>

#include <string>
#include <unordered_set>

#include "bridge.h"

class QueltOverlayPlugin : public KOverlayIconPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.queltdadaz.KOverlayIconPlugin" FILE "overlayplugin.json")

 public:
  explicit QueltOverlayPlugin(QObject* parent = nullptr) : KOverlayIconPlugin(parent) {
    if (feed_.path().empty()) return;
    // The file is replaced now and then: its folder tells when it comes back.
    const QString file = QString::fromStdString(feed_.path());
    watcher_.addPath(QFileInfo(file).absolutePath());
    if (QFileInfo::exists(file)) watcher_.addPath(file);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &QueltOverlayPlugin::announced);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this, file] {
      if (QFileInfo::exists(file) && !watcher_.files().contains(file)) watcher_.addPath(file);
      announced();
    });
  }

  QStringList getOverlays(const QUrl& item) override {
    if (!item.isLocalFile()) return {};
    const std::string path = item.toLocalFile().toStdString();
    const std::string icon = overlays_.emblem_of(path);
    if (icon.empty()) return {};
    if (answered_.size() >= kAnsweredLimit) answered_.clear();
    answered_.insert(path);
    return {QString::fromStdString(icon)};
  }

 private:
  void announced() {
    const bridge::change_feed::changes changes = feed_.read();
    auto redraw = [this](const std::string& path) {
      const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
      emit overlaysChanged(url, getOverlays(url));
    };
    if (changes.everything) {
      overlays_.reload();
      const auto paths = answered_;
      for (const std::string& path : paths) redraw(path);
    }
    for (const std::string& path : changes.paths) redraw(path);
  }

  static constexpr std::size_t kAnsweredLimit = 100000;
  bridge::overlays overlays_;
  bridge::change_feed feed_;
  QFileSystemWatcher watcher_;
  std::unordered_set<std::string> answered_;  // the paths given an overlay, redrawn on a reset
};

#include "overlayplugin.moc"
