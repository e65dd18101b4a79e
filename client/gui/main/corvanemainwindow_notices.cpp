// The platform's notices handed over by the initialisation thread: read into news slides in
// the user's language, shown in the news window, and acknowledged once all were read.
#include <QThreadPool>

#include <string>
#include <vector>

#include "api/apimanager.h"
#include "main/corvanemainwindow.h"
#include "main/newsdialog.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"

// Runs on the GUI thread through a queued connection. Three cases end it with a log line and no
// window: unreadable text, no element at all, and elements that gave no slide, such as elements =
// 3 with an empty slides list.
void CorvaneMainWindow::platformNoticesReceived(QString notices) {
  QList<NewsSlide> slides;
  int elements = 0;
  QString error;
  const QString language = QString::fromStdString(translations::instance()->texts_language());
  if (!readNewsSlides(notices, language, slides, elements, error)) {
    applogger::instance()->log("[NEWS] Reponse actualites illisible : " + error.toStdString(), 2, 0);
    return;
  }
  if (elements == 0) {
    log_info("[NEWS] Aucune slide a afficher (filtrage serveur : deja lues, expirees ou hors cible)");
    log_info("[NEWS] Reponse brute : " + notices.toStdString());
    return;
  }
  if (slides.isEmpty()) {
    log_info("[NEWS] " + std::to_string(elements) + " slide(s) recue(s) mais aucune exploitable (id manquant ?)");
    return;
  }
  log_info("[NEWS] Affichage de " + std::to_string(slides.size()) + " slide(s) d'actualite");
  NewsDialog* dialog = openNewsDialog(slides);
  connect(dialog, &NewsDialog::acknowledged, this, [](const QStringList& ids) {
    // The call to the platform runs on a pool thread, so the GUI thread does not wait for it. The
    // task holds its own copy of the ids and nothing of the hub or the dialog, so either may go
    // first.
    QThreadPool::globalInstance()->start([ids] {
      std::vector<std::string> list;
      for (const QString& id : ids) list.push_back(id.toStdString());
      apifunctions client = apimanager::instance()->get_api_client();
      if (!client.acknowledge_platform_notices(list)) log_info("[NEWS] Echec du marquage des actualites comme lues");
    });
  });
}
