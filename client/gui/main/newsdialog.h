#pragma once
// The platform's news, one slide at a time (badges, title, text and a picture fetched from the
// platform), with back and next buttons, a page counter and dots. Finishing the last slide
// emits every slide's id; "Remind me later" and the cross close without. It deletes itself
// when closed. GUI thread only; picture downloads run on the thread pool.
#include <QList>
#include <QSet>
#include <QStringList>

#include "main/newsslides.h"
#include "widgets/stylesheetdialog.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

class NewsDialog : public StyleSheetDialog {
  Q_OBJECT

 public:
  explicit NewsDialog(const QList<NewsSlide>& slides, QWidget* parent = nullptr);

  int currentPage() const { return currentIndex; }
  // Where a slide's picture is kept between runs: a name derived from its platform path.
  static QString pictureCacheFile(const QString& platformPath);
  // The folder of those files.
  static QString pictureCacheFolder();

 signals:
  void acknowledged(QStringList ids);
  void pictureReady(int index, QString file);

 public slots:
  void onRemindLater();
  void onNext();
  void onBack();
  void onPictureReady(int index, QString file);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildForm();
  void showPage(int index);
  void requestPicture(int index);

  QList<NewsSlide> slides;
  int currentIndex = 0;
  QStringList picturePaths;
  // The slides whose picture is being downloaded.
  QSet<int> fetching;
  // The slides whose damaged picture was fetched again.
  QSet<int> refetched;
  QPushButton* remindLaterButton = nullptr;
  QPushButton* closeButton = nullptr;
  QPushButton* backButton = nullptr;
  QPushButton* nextButton = nullptr;
  QLabel* counterLabel = nullptr;
  QLabel* dotsLabel = nullptr;
  QLabel* titleLabel = nullptr;
  QLabel* textLabel = nullptr;
  QLabel* pictureLabel = nullptr;
  QHBoxLayout* badgeLayout = nullptr;
};

// Creates the window for the slides, centres it on the primary screen's available area, shows,
// raises and activates it.
NewsDialog* openNewsDialog(const QList<NewsSlide>& slides);
