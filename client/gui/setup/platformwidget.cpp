/*
 * Builds the address page in code and turns its clicks into signals, with no login logic of its
 * own. The constructor stacks the widgets from top to bottom in one column inside a frame. A click
 * on the connect button passes through requestConnection, which adds the typed text to the signal.
 * The error line is filled from outside through setErrorMessage and goes away by itself as soon as
 * the address changes.
 */
#include "setup/platformwidget.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <QVariant>

#include "runtime/translations.h"
#include "setup/setuppage.h"

namespace {

// The fixed vertical policy keeps the gap at exactly this height when the window grows. The layout
// that receives the item owns it.
QSpacerItem* fixedSpace(int height) { return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Fixed); }

QString text(const char* key) { return translate_key(QString::fromLatin1(key)); }

}  // namespace

PlatformWidget::PlatformWidget(QWidget* parent) : CustomWidget(parent) {
  QVBoxLayout* right = buildIllustratedPage(this, QStringLiteral("PlatformWidget"),
                                            QStringLiteral(":/icons/configuration_illustration"),
                                            QStringLiteral("verticalLayout_3"));

  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
  expanding.setHorizontalStretch(1);
  expanding.setVerticalStretch(1);
  frame->setSizePolicy(expanding);
  frame->setMinimumSize(302, 382);
  // The object name in the selector confines the border to this frame. QLabel derives from QFrame,
  // so a plain "QFrame" rule would draw a border around the labels inside as well.
  frame->setStyleSheet(QStringLiteral("QFrame#frame { border: 1px solid white; }"));
  right->addWidget(frame);

  auto* column = new QVBoxLayout(frame);
  column->setObjectName(QStringLiteral("verticalLayout_2"));
  // With no spacing of the layout's own, the gaps between the rows come from the fixedSpace items
  // alone, for example 12 pixels below the title.
  column->setSpacing(0);
  column->setContentsMargins(20, 20, 20, 20);

  auto* logo = new QSvgWidget(QStringLiteral(":/icons/logo-32"), frame);
  logo->setObjectName(QStringLiteral("logoSvg"));
  logo->setFixedSize(142, 32);
  column->addWidget(logo, 0, Qt::AlignLeft);
  column->addItem(fixedSpace(20));

  auto* title = new QLabel(text("WIZZARD_PLATFORM_CONFIGURE"), frame);
  title->setObjectName(QStringLiteral("title"));
  // A dynamic property that style sheet selectors can match. It is set before the widget is first
  // shown; changing it later would need the style to be applied again.
  title->setProperty("class", QStringLiteral("Heading1"));
  title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(title);
  column->addItem(fixedSpace(12));

  auto* desc = new QLabel(text("WIZZARD_PLATFORM_DESC"), frame);
  desc->setObjectName(QStringLiteral("desc"));
  desc->setProperty("class", QStringLiteral("Body"));
  desc->setWordWrap(true);
  column->addWidget(desc);
  column->addItem(fixedSpace(24));

  proxyBtn = new QPushButton(text("WIZZARD_PLATFORM_PROXY_BTN"), frame);
  proxyBtn->setObjectName(QStringLiteral("proxyBtn"));
  proxyBtn->setProperty("class", QStringLiteral("Button link"));
  proxyBtn->setFlat(true);
  proxyBtn->setMaximumHeight(28);
  // In a dialog, Enter presses the default button. Both flags are off here and on for connectBtn,
  // so that Enter after typing the address starts the login instead of opening the proxy settings.
  proxyBtn->setDefault(false);
  proxyBtn->setAutoDefault(false);
  column->addWidget(proxyBtn, 0, Qt::AlignRight);
  column->addItem(fixedSpace(20));

  auto* addrLbl = new QLabel(text("WIZZARD_PLATFORM_ADDR"), frame);
  addrLbl->setObjectName(QStringLiteral("addrLbl"));
  addrLbl->setProperty("class", QStringLiteral("Body2_sb"));
  addrLbl->setMaximumHeight(32);
  column->addWidget(addrLbl);
  column->addItem(fixedSpace(8));

  addrInput = new QLineEdit(frame);
  addrInput->setObjectName(QStringLiteral("addrInput"));
  addrInput->setProperty("class", QStringLiteral("LineInput"));
  addrInput->setMinimumHeight(32);
  addrInput->setMaximumHeight(32);
  addrInput->setPlaceholderText(text("WIZZARD_PLATFORM_PLACE_HOLDER"));
  column->addWidget(addrInput);

  errorMsg = new QLabel(frame);
  errorMsg->setObjectName(QStringLiteral("errorMsg"));
  errorMsg->setProperty("class", QStringLiteral("ErrorMessage"));
  // An answer from the network or the catalogue, never markup.
  errorMsg->setTextFormat(Qt::PlainText);
  errorMsg->setWordWrap(true);
  // A hidden widget normally gives up its place in the layout. Retaining it keeps the connect
  // button from jumping up when the line is hidden. sizePolicy() returns a copy, so the change
  // only counts once it is set back.
  QSizePolicy keepPlace = errorMsg->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  errorMsg->setSizePolicy(keepPlace);
  errorMsg->hide();
  column->addWidget(errorMsg);
  column->addItem(fixedSpace(12));

  connectBtn = new QPushButton(text("WIZZARD_PLATFORM_CONNECT"), frame);
  connectBtn->setObjectName(QStringLiteral("connectBtn"));
  connectBtn->setProperty("class", QStringLiteral("Button primary"));
  connectBtn->setFlat(true);
  connectBtn->setAutoDefault(true);
  connectBtn->setDefault(true);
  column->addWidget(connectBtn, 0, Qt::AlignRight);
  // Takes the spare height at the foot of the column, so that the rows above stay together.
  column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  connect(proxyBtn, &QPushButton::clicked, this, &PlatformWidget::proxyButtonClicked);
  // This click goes through a slot because the signal needs the address; the proxy click carries
  // nothing and is forwarded directly.
  connect(connectBtn, &QPushButton::clicked, this, &PlatformWidget::requestConnection);
  // textChanged also fires when code sets the text, so filling in an address from outside clears
  // the error too.
  connect(addrInput, &QLineEdit::textChanged, this, &PlatformWidget::onAddrInputChanged);
}

void PlatformWidget::setConnectEnabled(bool enabled) { connectBtn->setEnabled(enabled); }

void PlatformWidget::setConnectText(const QString& value) { connectBtn->setText(value); }

// The text goes out as typed; PlatformController trims it and strips the scheme and closing
// slashes.
void PlatformWidget::requestConnection() { emit connectionButtonClicked(addrInput->text()); }

// Text and visibility change together: an empty message both clears and hides the line. That is
// why onAddrInputChanged can tell from the text alone whether an error is showing.
void PlatformWidget::setErrorMessage(const QString& message) {
  errorMsg->setText(message);
  errorMsg->setVisible(!message.isEmpty());
}

void PlatformWidget::onAddrInputChanged(const QString&) {
  if (errorMsg->text().isEmpty()) return;
  errorMsg->clear();
  errorMsg->hide();
}
