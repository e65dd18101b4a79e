// Dolphin's file item actions: the program's context menu for the selected local files,
// through the extension libraries; choosing an action sends its command to the program.
#include <KAbstractFileItemActionPlugin>
#include <KFileItemListProperties>
#include <KPluginFactory>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

#include "bridge.h"

// Keeps no state between calls: each selection gets its own menu, shared by the actions made from
// it.
class QueltFileItemActions : public KAbstractFileItemActionPlugin {
  Q_OBJECT

 public:
  QueltFileItemActions(QObject* parent, const QVariantList&) : KAbstractFileItemActionPlugin(parent) {}

  QList<QAction*> actions(const KFileItemListProperties& items, QWidget* parent) override {
    std::vector<std::string> paths;
    for (const QUrl& url : items.urlList()) {
      // One remote item empties the whole list, so the menu is not offered for just part of a
      // selection.
      if (!url.isLocalFile()) return {};  // the program serves local files only
      paths.push_back(url.toLocalFile().toStdString());
    }
    if (paths.empty()) return {};
    auto menu = std::make_shared<bridge::context_menu>(paths);
    QList<QAction*> out;
    for (const bridge::menu_entry& e : menu->entries()) out.append(make_action(e, menu, parent));
    return out;
  }

 private:
  QAction* make_action(const bridge::menu_entry& e, const std::shared_ptr<bridge::context_menu>& menu, QWidget* parent) {
    auto* action = new QAction(parent);
    if (e.separator) {
      action->setSeparator(true);
      return action;
    }
    action->setText(QString::fromStdString(e.label));
    if (!e.icon.empty()) action->setIcon(QIcon::fromTheme(QString::fromStdString(e.icon)));
    action->setEnabled(e.enabled);
    // Separators have returned by now, so a negative command means a pop-up. Its child actions
    // belong to sub and are deleted with it.
    if (e.command < 0) {
      auto* sub = new QMenu(parent);
      for (const bridge::menu_entry& child : e.children) sub->addAction(make_action(child, menu, sub));
      action->setMenu(sub);
      // setMenu() does not take ownership, so the pop-up's life is tied to its action here.
      connect(action, &QObject::destroyed, sub, &QObject::deleteLater);
    } else {
      const int command = e.command;
      // The captured pointer keeps the handlers, and the selection they hold, alive until the
      // action is gone; with this as context, the connection also ends when the plug-in does.
      connect(action, &QAction::triggered, this, [menu, command] { menu->choose(command); });
    }
    return action;
  }
};

K_PLUGIN_CLASS_WITH_JSON(QueltFileItemActions, "actionplugin.json")

#include "actionplugin.moc"
