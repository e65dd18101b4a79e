/*
 * Builds the menu panel: a header with avatar, name and mail, a separator line and four buttons
 * whose clicks leave as signals. setupUi creates the widgets with placeholder texts, then the
 * constructor puts in the translated ones and the avatar. The pause button also flips its own
 * label, which resetPauseText puts back. Pictures reach the header through setAvatar, whether they
 * come from avatar_image or are drawn from initials.
 */
#include "main/menu/mainmenucontextwidget.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "fs/avatar.h"
#include "runtime/translations.h"
#include "widgets/guihelpers.h"
#include "widgets/guiresources.h"

namespace {

QPushButton* menuButton(const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(objectName));
  button->setMaximumSize(QSize(16777215, 16777215));
  button->setFlat(true);
  return button;
}

// The avatar at 40 x 40 device-independent pixels.
QPixmap avatarPixmap(const QPixmap& picture, qreal ratio) {
  // At a ratio of 1.5 the picture is scaled to fit 60 x 60 pixels, and setting the ratio on the
  // result makes Qt treat it as 40 x 40. Without that it would count as 60 x 60.
  const int side = qRound(40 * ratio);
  QPixmap scaled = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return scaled;
}

}  // namespace

MainMenuContextWidget::MainMenuContextWidget(QWidget* parent) : CustomWidget(parent) {
  // Comes before setupUi, which loads an icon from a Qt resource path.
  init_gui_resources();
  shadow = makeDropShadow(0, 1, 8, 128, 128, 128, 255);
  setupUi();
  // The widget takes ownership of the effect and deletes it.
  setGraphicsEffect(shadow);

  connect(pauseBtn, &QPushButton::clicked, this, &MainMenuContextWidget::onPauseButtonClicked);
  connect(settingsBtn, &QPushButton::clicked, this, &MainMenuContextWidget::settingButtonClicked);
  connect(helpBtn, &QPushButton::clicked, this, &MainMenuContextWidget::helpButtonClicked);
  connect(quitBtn, &QPushButton::clicked, this, &MainMenuContextWidget::quitButtonClicked);

  // Needs the icon label from setupUi, and replaces the stock icon set there.
  setAvatar(QPixmap::fromImage(avatar_image()));

  // These replace the fixed button texts that retranslateUi set during setupUi.
  pauseBtn->setText(translate_key(QStringLiteral("MAIN_MENU_PAUSE")));
  settingsBtn->setText(translate_key(QStringLiteral("MAIN_MENU_SETTINGS")));
  helpBtn->setText(translate_key(QStringLiteral("MAIN_MENU_HELP")));
  quitBtn->setText(translate_key(QStringLiteral("MAIN_MENU_QUIT")));
}

void MainMenuContextWidget::setupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MainMenuContextWidget"));
  resize(216, 200);
  setMinimumSize(QSize(216, 65));
  setContextMenuPolicy(Qt::CustomContextMenu);
  setStyleSheet(QString());

  verticalLayout_3 = new QVBoxLayout(this);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(0);
  verticalLayout_3->setContentsMargins(0, 0, 0, 0);

  mainFrame = new QFrame(this);
  mainFrame->setObjectName(QStringLiteral("mainFrame"));
  mainFrame->setFrameShape(QFrame::NoFrame);
  mainFrame->setFrameShadow(QFrame::Plain);
  verticalLayout = new QVBoxLayout(mainFrame);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(0);
  verticalLayout->setContentsMargins(0, 0, 0, 0);

  frame = new QFrame(mainFrame);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setMaximumSize(QSize(16777215, 65));
  frame->setFrameShape(QFrame::NoFrame);
  horizontalLayout = new QHBoxLayout(frame);
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(8);
  horizontalLayout->setSizeConstraint(QLayout::SetMinimumSize);
  horizontalLayout->setContentsMargins(9, 9, 9, 9);

  icon = new QLabel(frame);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setMinimumSize(QSize(34, 34));
  icon->setPixmap(QPixmap(QStringLiteral(":/icons/user-active")));
  icon->setScaledContents(true);
  icon->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
  horizontalLayout->addWidget(icon);

  // Created without a parent; addLayout below hands it to the row.
  verticalLayout_2 = new QVBoxLayout();
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(2);
  name = new QLabel(frame);
  name->setObjectName(QStringLiteral("name"));
  verticalLayout_2->addWidget(name);
  mail = new QLabel(frame);
  mail->setObjectName(QStringLiteral("mail"));
  verticalLayout_2->addWidget(mail);
  // The stretch of 1 gives the spare width to the texts, not to the icon.
  horizontalLayout->addLayout(verticalLayout_2, 1);
  verticalLayout->addWidget(frame);

  frame_2 = new QFrame(mainFrame);
  frame_2->setObjectName(QStringLiteral("frame_2"));
  frame_2->setMaximumSize(QSize(16777215, 1));
  frame_2->setStyleSheet(
      QStringLiteral("QFrame { border: none; background-color: #ECECEC; min-height: 1px; max-height: 1px; }"));
  frame_2->setFrameShape(QFrame::HLine);
  frame_2->setFrameShadow(QFrame::Plain);
  verticalLayout->addWidget(frame_2);

  pauseBtn = menuButton("pauseBtn", mainFrame);
  pauseBtn->setLayoutDirection(Qt::LeftToRight);
  verticalLayout->addWidget(pauseBtn);
  settingsBtn = menuButton("settingsBtn", mainFrame);
  settingsBtn->setLayoutDirection(Qt::LeftToRight);
  verticalLayout->addWidget(settingsBtn);
  helpBtn = menuButton("helpBtn", mainFrame);
  verticalLayout->addWidget(helpBtn);
  quitBtn = menuButton("quitBtn", mainFrame);
  verticalLayout->addWidget(quitBtn);

  verticalLayout_3->addWidget(mainFrame);
  retranslateUi();
}

void MainMenuContextWidget::retranslateUi() {
  setWindowTitle(QStringLiteral("Form"));
  // The class values are dynamic properties that a style sheet can select on. Changing one after
  // the widget has been styled has no visible effect until the style is computed again.
  setProperty("class", QStringLiteral("ContextMenu"));
  icon->setText(QString());
  icon->setProperty("class", QStringLiteral("Heading2"));
  name->setText(QStringLiteral("name"));
  name->setProperty("class", QStringLiteral("Body"));
  mail->setText(QStringLiteral("mail"));
  mail->setProperty("class", QStringLiteral("Body2_light"));
  pauseBtn->setText(QStringLiteral("Pause Sync"));
  settingsBtn->setText(QStringLiteral("Paramètres"));
  helpBtn->setText(QStringLiteral("Aide"));
  quitBtn->setText(QStringLiteral("Quitter"));
  for (QPushButton* button : {pauseBtn, settingsBtn, helpBtn, quitBtn})
    button->setProperty("class", QStringLiteral("Menu"));
}

void MainMenuContextWidget::setAvatar(const QPixmap& picture) {
  // The pixel ratio is read at this moment and the original picture is not kept, so a move to a
  // screen with another ratio needs a new call.
  icon->setPixmap(avatarPixmap(picture, devicePixelRatioF()));
}

void MainMenuContextWidget::onPauseButtonClicked() {
  // The label names what the next click will do: after a click on pause the flag is true and the
  // text offers resume. Flag and text change before the signal goes out, so a slot that calls
  // resetPauseText has the last word.
  showingResumeText = !showingResumeText;
  pauseBtn->setText(translate_key(showingResumeText ? QStringLiteral("MAIN_MENU_RESUME")
                                                    : QStringLiteral("MAIN_MENU_PAUSE")));
  emit pauseButtonClicked();
}

// Puts text and flag back together and emits nothing. With the text alone reset, the next click
// would flip the flag to false and show the pause text again.
void MainMenuContextWidget::resetPauseText() {
  pauseBtn->setText(translate_key(QStringLiteral("MAIN_MENU_PAUSE")));
  showingResumeText = false;
}

void MainMenuContextWidget::setUserTexts(const QString& fullName, const QString& email) {
  name->setText(fullName);
  mail->setText(email);
}

// Draws white letters on a black disc over a white canvas, so letters are visible only where the
// disc lies behind them. They are centred on the canvas and not on the disc, so the disc should be
// centred too. The base font keeps its other attributes, such as weight; family and size are
// replaced.
QPixmap initialsPicture(const QString& initials, const QFont& base, const QRect& disc, int pointSize) {
  QPixmap canvas(300, 300);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(disc);
  painter.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  QFont letters(base);
  letters.setFamily(QStringLiteral("Manrope"));
  letters.setPointSize(pointSize);
  painter.setFont(letters);
  painter.drawText(canvas.rect(), Qt::AlignCenter, initials);
  // The painter must let go of the pixmap before it is returned.
  painter.end();
  return canvas;
}

void MainMenuContextWidget::setInitials(const QString& initials) {
  // A stored avatar takes precedence over the initials.
  if (avatar_exists()) return;
  const int w = 300;
  const int h = 300;
  // Multiplying before dividing keeps the integer arithmetic useful, since 3 / 40 alone would be
  // 0. The disc starts at 300 * 3 / 40 = 22 on both axes, is 300 * 34 / 40 = 255 wide and high,
  // and the letters get 300 / 5 = 60 points.
  setAvatar(initialsPicture(initials, font(), QRect(w * 3 / 40, h * 3 / 40, w * 34 / 40, h * 34 / 40), h / 5));
}
