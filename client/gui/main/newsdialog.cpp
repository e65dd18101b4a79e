/*
 * Builds a frameless news window and pages through its slides, taking each picture from a cache on
 * disk or, when it is not there, from the platform on a pool thread. showPage fills the labels,
 * then hands a known file to onPictureReady or asks requestPicture for one; cached and downloaded
 * files both end in onPictureReady, which draws. The page index, the known paths and the two sets
 * of slide indexes are touched on the GUI thread only: the worker gets copies and a weak pointer.
 * The constructor shows page 0 before the window is visible, so a picture already known by then is
 * drawn after showEvent.
 */
#include "main/newsdialog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThreadPool>
#include <QUuid>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "api/apimanager.h"
#include "fs/pathqueries.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace {

// In logical pixels, shared by the card's border, the picture label's background and the clip of
// the drawn picture, so that their right-hand corners coincide.
constexpr int kRadius = 8;

QString text(const char* key) { return translate_key(QLatin1String(key)); }

// Style classes of the global style sheet.
void setClass(QWidget* w, const char* names) { w->setProperty("class", QLatin1String(names)); }

}  // namespace

// The name is appended without a separator, so this is a sub-folder only if temp_folder_path()
// ends with one.
QString NewsDialog::pictureCacheFolder() {
  return QString::fromStdString(temp_folder_path()) + QStringLiteral("news");
}

// Hashing turns a path with slashes or odd characters into one flat name of 64 hex digits, and the
// same path gives the same file in every run. A picture replaced on the platform under an
// unchanged path therefore keeps showing the cached copy.
QString NewsDialog::pictureCacheFile(const QString& platformPath) {
  const QByteArray hash = QCryptographicHash::hash(platformPath.toUtf8(), QCryptographicHash::Sha256).toHex();
  QString suffix = QFileInfo(platformPath).suffix().toLower();
  // The suffix comes from the platform's path, so it is kept only as 1 to 5 plain letters or
  // digits: "/img/news/a.PNG" ends in ".png", while "a.jp_g" gets the bare hash.
  static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,5}$"));
  if (!plain.match(suffix).hasMatch()) suffix.clear();
  return pictureCacheFolder() + QLatin1Char('/') + QString::fromLatin1(hash) +
         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

NewsDialog::NewsDialog(const QList<NewsSlide>& list, QWidget* parent)
    : StyleSheetDialog(parent, {Qt::WA_DeleteOnClose}), slides(list) {
  // One empty entry per slide, so that picturePaths can be indexed like slides; empty means that
  // no usable file is known yet.
  for (int i = 0; i < slides.size(); ++i) picturePaths << QString();
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  buildForm();
  showPage(0);
}

// Called once, before the first showPage, which writes into the labels and layouts made here. The
// left column takes the width that the fixed picture column leaves.
void NewsDialog::buildForm() {
  setWindowTitle(QStringLiteral("Quelt Dadaz"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
  setFixedSize(920, 600);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("newsCard"));
  // The rule names the card's object: QLabel derives from QFrame, so a plain QFrame selector would
  // give the labels inside a border too.
  card->setStyleSheet(
      QStringLiteral("QFrame#newsCard { background-color: #FFFFFF; border: 1px solid #D1D5DB; border-radius: %1px; }")
          .arg(kRadius));
  grid->addWidget(card, 0, 0);

  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* top = new QHBoxLayout();
  top->setContentsMargins(16, 12, 16, 24);
  top->setSpacing(12);
  top->addStretch();
  remindLaterButton = new QPushButton(text("CV_GUI_NEWS_REMIND_LATER"), card);
  remindLaterButton->setObjectName(QStringLiteral("remindLaterButton"));
  setClass(remindLaterButton, "Button secondary");
  remindLaterButton->setMinimumHeight(36);
  top->addWidget(remindLaterButton);
  closeButton = new QPushButton(QString(QChar(0x2715)), card);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setFixedSize(28, 28);
  closeButton->setStyleSheet(
      QStringLiteral("QPushButton { border: none; background: transparent; font-size: 16px; color: #1C1C1C; } "
                     "QPushButton:hover { color: #5F5F5F; }"));
  top->addWidget(closeButton);
  column->addLayout(top);

  auto* content = new QHBoxLayout();
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(0);
  auto* left = new QVBoxLayout();
  left->setContentsMargins(44, 12, 32, 28);
  left->setSpacing(16);
  auto* badges = new QWidget(card);
  badgeLayout = new QHBoxLayout(badges);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  badgeLayout->setSpacing(8);
  // This stretch keeps the badges to the left and has to stay the layout's last item: showPage
  // clears everything before it and inserts new badges in front.
  badgeLayout->addStretch();
  left->addWidget(badges);
  titleLabel = new QLabel(card);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  // Without a fixed format QLabel guesses, and a title that looks like markup would be rendered as
  // such.
  titleLabel->setTextFormat(Qt::PlainText);
  setClass(titleLabel, "Heading1");
  titleLabel->setWordWrap(true);
  left->addWidget(titleLabel);
  textLabel = new QLabel(card);
  textLabel->setObjectName(QStringLiteral("textLabel"));
  setClass(textLabel, "Body");
  textLabel->setWordWrap(true);
  textLabel->setTextFormat(Qt::RichText);
  // Links go through here, so only web addresses are opened.
  textLabel->setOpenExternalLinks(false);
  textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                     Qt::LinksAccessibleByKeyboard);
  textLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // An address with another scheme, or with none, is ignored when clicked.
  connect(textLabel, &QLabel::linkActivated, this, [](const QString& link) {
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) QDesktopServices::openUrl(url);
  });
  left->addWidget(textLabel, 1);
  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(12);
  counterLabel = new QLabel(card);
  counterLabel->setObjectName(QStringLiteral("counterLabel"));
  setClass(counterLabel, "Body2_light");
  bottom->addWidget(counterLabel);
  backButton = new QPushButton(QString(QChar(0x2039)), card);
  backButton->setObjectName(QStringLiteral("backButton"));
  backButton->setFixedSize(32, 32);
  backButton->setStyleSheet(
      QStringLiteral("QPushButton { border: 1px solid #D1D5DB; border-radius: 6px; background: #FFFFFF; "
                     "font-size: 16px; } QPushButton:hover { background: #F6F6F6; }"));
  bottom->addWidget(backButton);
  bottom->addStretch();
  dotsLabel = new QLabel(card);
  dotsLabel->setObjectName(QStringLiteral("dotsLabel"));
  dotsLabel->setTextFormat(Qt::RichText);
  bottom->addWidget(dotsLabel);
  bottom->addStretch();
  nextButton = new QPushButton(card);
  nextButton->setObjectName(QStringLiteral("nextButton"));
  setClass(nextButton, "Button primary");
  nextButton->setMinimumHeight(36);
  nextButton->setMinimumWidth(110);
  bottom->addWidget(nextButton);
  left->addLayout(bottom);
  content->addLayout(left, 1);
  pictureLabel = new QLabel(card);
  pictureLabel->setObjectName(QStringLiteral("pictureLabel"));
  // The width is fixed and the height comes from the layout; onPictureReady scales to both, so the
  // height means nothing until the window has been laid out.
  pictureLabel->setFixedWidth(458);
  pictureLabel->setAlignment(Qt::AlignCenter);
  pictureLabel->setStyleSheet(QStringLiteral("QLabel { background-color: #F1F4F9; border: none; "
                                             "border-top-right-radius: %1px; border-bottom-right-radius: %1px; }")
                                  .arg(kRadius));
  content->addWidget(pictureLabel);
  column->addLayout(content, 1);

  connect(remindLaterButton, &QPushButton::clicked, this, &NewsDialog::onRemindLater);
  connect(closeButton, &QPushButton::clicked, this, &NewsDialog::onRemindLater);
  connect(backButton, &QPushButton::clicked, this, &NewsDialog::onBack);
  connect(nextButton, &QPushButton::clicked, this, &NewsDialog::onNext);
  // Queued, so the slot runs from the event loop and not inside the emit.
  connect(this, &NewsDialog::pictureReady, this, &NewsDialog::onPictureReady, Qt::QueuedConnection);
}

// An index out of range changes nothing, which also covers an empty slide list. The text appears
// at once; the picture follows now or when its download ends.
void NewsDialog::showPage(int index) {
  if (index < 0 || index >= slides.size()) return;
  currentIndex = index;
  const NewsSlide& slide = slides[index];
  // Stops at one item, the trailing stretch. takeAt hands over the layout item but not its widget,
  // so each is disposed of separately.
  while (badgeLayout->count() > 1) {
    QLayoutItem* item = badgeLayout->takeAt(0);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (int i = 0; i < slide.badges.size(); ++i) {
    auto* badge = new QLabel(slide.badges[i]);
    badge->setTextFormat(Qt::PlainText);
    badge->setStyleSheet(
        QStringLiteral("QLabel { background-color: #EAF1FB; color: #185AB4; border-radius: 13px; padding: 5px 14px; "
                       "font-weight: 600; font-size: 12px; }"));
    badgeLayout->insertWidget(i, badge);
  }
  titleLabel->setText(slide.title);
  // Links in the program's blue, like its link buttons: the style sheet leaves the label's
  // palette, whose link colour is the platform's, to the text.
  QString described = slide.description;
  // The lookahead wants a space or ">" after the "a", so other tags starting with that letter stay
  // as they are. The style goes in before the existing attributes, which are kept.
  described.replace(QRegularExpression(QStringLiteral("<a(?=[\\s>])"), QRegularExpression::CaseInsensitiveOption),
                    QStringLiteral("<a style=\"color: #185AB4;\""));
  textLabel->setText(described);
  counterLabel->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(slides.size()));
  // A single slide gets no dots. With three slides and index 1 they are grey, blue, grey.
  QString dots;
  if (slides.size() > 1)
    for (int i = 0; i < slides.size(); ++i)
      dots += QStringLiteral("<span style=\"color: %1; font-size: 14px;\">&#9679;</span>&nbsp;")
                  .arg(i == index ? QStringLiteral("#185AB4") : QStringLiteral("#D9D9D9"));
  dotsLabel->setText(dots);
  backButton->setVisible(index > 0);
  nextButton->setText(text(index == slides.size() - 1 ? "CV_GUI_NEWS_DONE" : "CV_GUI_NEWS_NEXT"));
  // Cleared first, so the previous slide's picture does not stand beside the new text while a
  // download runs or when this slide has none.
  pictureLabel->clear();
  if (slide.picture.isEmpty()) return;
  if (!picturePaths[index].isEmpty())
    onPictureReady(index, picturePaths[index]);
  else
    requestPicture(index);
}

// Every way out leads to onPictureReady: directly for a cached file, through pictureReady after a
// download. Until then the slide's index stays in fetching.
void NewsDialog::requestPicture(int index) {
  QDir().mkpath(pictureCacheFolder());
  const QString platformPath = slides[index].picture;
  const QString file = pictureCacheFile(platformPath);
  if (QFileInfo::exists(file)) {
    picturePaths[index] = file;
    onPictureReady(index, file);
    return;
  }
  // One download per picture at a time: paging back and forth asks again before it arrives.
  if (fetching.contains(index)) return;
  fetching.insert(index);
  // The download may outlast the window, so the worker holds copies of what it needs and a pointer
  // that turns null when the dialog is deleted.
  QPointer<NewsDialog> weak(this);
  QThreadPool::globalInstance()->start([weak, index, platformPath, file] {
    apifunctions client = apimanager::instance()->get_api_client();
    // Written under a name of its own first: a reader never sees half a picture, and another
    // window fetching the same picture never writes into this one's file.
    const QString part = file + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    bool ok = client.download_to_file(platformPath.toStdString(), part.toStdString());
    if (!ok) ok = QFileInfo(part).size() > 0;
    if (ok) {
      // QFile::rename does not overwrite, and another window may have stored the same picture in
      // the meantime.
      QFile::remove(file);
      ok = QFile::rename(part, file);
    }
    if (!ok) {
      QFile::remove(part);
      log_info("[NEWS] Impossible de telecharger l'image d'actualite : " + platformPath.toStdString());
    }
    // The pointer is only read on the GUI thread, where the dialog is deleted. A failure comes
    // back without a file, so that the next display asks again.
    const QString ready = ok ? file : QString();
    // Posted to the application object, which outlives the dialog; the lambda then runs on the GUI
    // thread and can test the pointer there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, index, ready] {
          if (weak) emit weak->pictureReady(index, ready);
        },
        Qt::QueuedConnection);
  });
}

void NewsDialog::onPictureReady(int index, QString file) {
  if (index < 0 || index >= slides.size()) return;
  // Cleared on failure too, and before any return below, otherwise requestPicture would take the
  // slide as still downloading and never ask again.
  fetching.remove(index);
  if (file.isEmpty()) return;
  picturePaths[index] = file;
  // The path is already stored, so nothing is lost by leaving here: showPage draws it when the
  // user pages back, and showEvent when the window appears. A height below 100 means that the
  // label has not been laid out.
  if (index != currentIndex || !isVisible() || pictureLabel->height() < 100) return;
  QImage image(file);
  if (image.isNull()) {
    // Only the cache's own file: its name comes from pictureCacheFile, never from the platform.
    if (QFileInfo(file).absolutePath() == QFileInfo(pictureCacheFolder()).absoluteFilePath()) QFile::remove(file);
    picturePaths[index].clear();
    // A damaged file kept from an earlier run is fetched again, once: a platform that serves
    // no picture is not asked in a loop.
    if (!refetched.contains(index)) {
      // Marked before the request, because requestPicture may call back into this method at once
      // if the file is still there; the mark ends that recursion.
      refetched.insert(index);
      requestPicture(index);
    }
    return;
  }
  qreal r = devicePixelRatioF();
  if (r <= 0) r = 1;
  // Worked in device pixels to stay sharp on scaled screens. A label of 458 x 500 at ratio 1.5
  // gives 687 x 750; a 1600 x 900 image is expanded to 1333 x 750 and drawn at x = -323, which
  // crops both sides evenly.
  const QSize target(qRound(pictureLabel->width() * r), qRound(pictureLabel->height() * r));
  const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QPixmap canvas(target);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, target.width(), target.height()), kRadius * r, kRadius * r);
  QPainterPath leftHalf;
  leftHalf.addRect(QRectF(0, 0, target.width() / 2.0, target.height()));
  // Uniting the rounded shape with the left half squares the left corners again, so only the right
  // ones, at the card's edge, are round.
  painter.setClipPath(clip.united(leftHalf));
  painter.drawImage(QPoint((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2), scaled);
  painter.end();
  // Set after painting: the coordinates above are device pixels, and from here the label shows the
  // pixmap at its logical size.
  canvas.setDevicePixelRatio(r);
  pictureLabel->setPixmap(canvas);
}

void NewsDialog::showEvent(QShowEvent* event) {
  StyleSheetDialog::showEvent(event);
  QPointer<NewsDialog> weak(this);
  // Deferred by one turn of the event loop so that the layout can give the label its height first.
  // value() yields an empty string for an empty slide list, so nothing is drawn then.
  QTimer::singleShot(0, this, [weak] {
    if (weak && !weak->picturePaths.value(weak->currentIndex).isEmpty())
      weak->onPictureReady(weak->currentIndex, weak->picturePaths[weak->currentIndex]);
  });
}

void NewsDialog::onRemindLater() { reject(); }

void NewsDialog::onBack() { showPage(currentIndex - 1); }

// On the last slide the ids go out before accept(), so a listener has them by the time the dialog
// closes. They cover the whole list, not just the current page.
void NewsDialog::onNext() {
  if (currentIndex < slides.size() - 1) {
    showPage(currentIndex + 1);
    return;
  }
  QStringList ids;
  for (const NewsSlide& s : slides) ids << s.id;
  emit acknowledged(ids);
  accept();
}

// The dialog has no parent and deletes itself on closing, so a caller that keeps the pointer
// should hold it in a QPointer. The constructor fixes the size, which lets it be centred before it
// is shown; without a primary screen the position is left to the system.
NewsDialog* openNewsDialog(const QList<NewsSlide>& slides) {
  auto* dialog = new NewsDialog(slides);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog->move(frame.topLeft());
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}
