/*
 * Lets the user choose between no proxy, an automatic one and a manual one, and stores the choice
 * as one record. Each edit goes from a field through a page signal into the controller, which
 * keeps the current mode, splits the server text and decides whether the save button is enabled.
 * When the page is shown it first sends its fields' state and then displayed, at which the
 * controller fills in the stored proxy, the first time only. That filling runs through the same
 * field signals, so the controller learns the stored values as if they had been typed. Saving
 * builds a new record from the controller's members; cancelling leaves the working configuration
 * as it was.
 */
#include "settings/proxysettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "settings/settingforms.h"

namespace {

// The fixed width lets the fields of the two separate forms, server and credentials, start in the
// same column.
QLabel* rowLabel(const QString& name, const char* key, QWidget* parent) {
  QLabel* made = settingforms::label(name, "Body", translate_key(QLatin1String(key)), parent);
  made->setFixedSize(100, 24);
  return made;
}

// Returns the pointer it was given, with its own type, so a field can be created, sized and
// assigned in one expression.
template <class Field>
Field* sizedField(Field* field) {
  field->setMinimumSize(200, 24);
  field->setMaximumHeight(24);
  return field;
}

QRadioButton* radio(const QString& name, const char* key, QWidget* parent) {
  auto* made = new QRadioButton(translate_key(QLatin1String(key)), parent);
  made->setObjectName(name);
  made->setMaximumHeight(18);
  made->setIconSize(QSize(18, 18));
  made->setProperty("class", QStringLiteral("Body"));
  return made;
}

}  // namespace

ProxySettingWidget::ProxySettingWidget(QWidget* parent) : CustomWidget(parent) {
  setObjectName(QStringLiteral("ProxySettingWidget"));
  resize(400, 354);
  setMinimumHeight(385);

  const settingforms::framed_page form =
      settingforms::framedPage(this, QStringLiteral("verticalLayout"), QStringLiteral("verticalLayout_4"), 16, 14);
  QFrame* frame = form.frame;
  QVBoxLayout* content = form.content;

  // The three modes.
  QFrame* modes = settingforms::panel(QStringLiteral("horizontalFrame"), frame, true);
  modes->setFrameShape(QFrame::NoFrame);
  auto* modesRow = new QHBoxLayout(modes);
  modesRow->setObjectName(QStringLiteral("horizontalLayout_4"));
  modesRow->setSpacing(0);
  modesRow->setContentsMargins(0, 0, 0, 0);
  QFrame* radios = settingforms::panel(QStringLiteral("verticalFrame"), modes, true);
  radios->setFrameShape(QFrame::NoFrame);
  auto* radiosColumn = new QVBoxLayout(radios);
  radiosColumn->setObjectName(QStringLiteral("verticalLayout_5"));
  radiosColumn->setSpacing(10);
  radiosColumn->setSizeConstraint(QLayout::SetMinimumSize);
  radiosColumn->setContentsMargins(0, 8, 0, 8);
  radiosColumn->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
  // Radio buttons with the same parent exclude each other by default, so all three must stay
  // children of this frame.
  noProxyRadio = radio(QStringLiteral("noProxyRadio"), "PROXY_NONE", radios);
  // Set before the signals are connected, so nothing is reported yet; showEvent reports the mode
  // later.
  noProxyRadio->setChecked(true);
  autoRadio = radio(QStringLiteral("autoRadio"), "PROXY_AUTO", radios);
  manualRadio = radio(QStringLiteral("manualRadio"), "PROXY_MANUAL", radios);
  for (QRadioButton* r : {noProxyRadio, autoRadio, manualRadio}) radiosColumn->addWidget(r, 0, Qt::AlignBottom);
  modesRow->addWidget(radios);
  content->addWidget(modes);

  // The manual proxy: type, server and the optional credentials.
  manualFrame = settingforms::panel(QStringLiteral("manualFrame"), frame, true);
  manualFrame->setMinimumSize(20, 112);
  auto* manualColumn = new QVBoxLayout(manualFrame);
  manualColumn->setObjectName(QStringLiteral("verticalLayout_3"));
  manualColumn->setSpacing(0);
  manualColumn->setContentsMargins(0, 0, 0, 0);

  QFrame* serverPanel = settingforms::panel(QStringLiteral("frame_3"), manualFrame, true);
  auto* serverForm = new QFormLayout(serverPanel);
  serverForm->setObjectName(QStringLiteral("formLayout"));
  serverForm->setHorizontalSpacing(10);
  serverForm->setVerticalSpacing(10);
  serverForm->setContentsMargins(0, 0, 0, 5);
  protocolCombo = sizedField(new QComboBox(serverPanel));
  protocolCombo->setObjectName(QStringLiteral("protocolCombo"));
  protocolCombo->setProperty("class", QStringLiteral("Body"));
  serverForm->addRow(rowLabel(QStringLiteral("protocolLbl"), "PROXY_TYPE", serverPanel), protocolCombo);
  serverInput = sizedField(settingforms::lineInput(
      QStringLiteral("serverInput"), translate_key(QStringLiteral("PROXY_SERVER_PLACEHOLDER")), serverPanel));
  serverForm->addRow(rowLabel(QStringLiteral("serverLbl"), "PROXY_SERVER", serverPanel), serverInput);
  authCheck = new QCheckBox(translate_key(QStringLiteral("PROXY_AUTH")), serverPanel);
  authCheck->setObjectName(QStringLiteral("authCheck"));
  authCheck->setFixedHeight(24);
  authCheck->setProperty("class", QStringLiteral("Body"));
  authCheck->setStyleSheet(
      QStringLiteral("QCheckBox {\n    padding-left: 5px; /* Space between checkbox and text */\n    margin-left: 1px; "
                     "/* Move the checkbox to the right */\n}"));
  // The two rows added above are 0 and 1, so the box goes into row 2, in the field column without
  // a label.
  serverForm->setWidget(2, QFormLayout::FieldRole, authCheck);
  manualColumn->addWidget(serverPanel);

  authFrame = settingforms::panel(QStringLiteral("authFrame"), manualFrame, true);
  auto* authForm = new QFormLayout(authFrame);
  authForm->setObjectName(QStringLiteral("formLayout_2"));
  authForm->setHorizontalSpacing(10);
  authForm->setVerticalSpacing(10);
  authForm->setContentsMargins(0, 5, 0, 0);
  userInput = sizedField(settingforms::lineInput(
      QStringLiteral("userInput"), translate_key(QStringLiteral("PROXY_USER_PLACEHOLDER")), authFrame));
  authForm->addRow(rowLabel(QStringLiteral("userLbl"), "PROXY_USER", authFrame), userInput);
  passInput = sizedField(settingforms::lineInput(
      QStringLiteral("passInput"), translate_key(QStringLiteral("PROXY_PASS_PLACEHOLDER")), authFrame));
  // A password is never shown as typed.
  passInput->setEchoMode(QLineEdit::Password);
  authForm->addRow(rowLabel(QStringLiteral("passLbl"), "PROXY_PASS", authFrame), passInput);
  manualColumn->addWidget(authFrame, 1);
  content->addWidget(manualFrame);
  content->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  QPushButton* cancelBtn = settingforms::button(QStringLiteral("cancelBtn"), "Button secondary",
                                                translate_key(QStringLiteral("PROXY_CANCEL")), frame);
  validateBtn = settingforms::button(QStringLiteral("validateBtn"), "Button primary",
                                     translate_key(QStringLiteral("PROXY_SAVE")), frame);
  form.buttons->addWidget(cancelBtn);
  form.buttons->addWidget(validateBtn);

  connect(cancelBtn, &QPushButton::clicked, this, &ProxySettingWidget::cancelButtonClicked);
  connect(validateBtn, &QPushButton::clicked, this, &ProxySettingWidget::validationButtonClicked);
  // A switch toggles two buttons, the one going off and the one going on, so the handler can run
  // twice. It reads the buttons instead of the signal's argument.
  for (QRadioButton* r : {noProxyRadio, autoRadio, manualRadio})
    connect(r, &QRadioButton::toggled, this, &ProxySettingWidget::onProxyTypeChanged);
  connect(protocolCombo, &QComboBox::currentTextChanged, this, &ProxySettingWidget::sendProtocolId);
  connect(serverInput, &QLineEdit::textChanged, this, &ProxySettingWidget::serverAddressChanged);
  connect(authCheck, &QCheckBox::stateChanged, this, &ProxySettingWidget::onAuthentificationChanged);
  connect(userInput, &QLineEdit::textChanged, this, &ProxySettingWidget::userChanged);
  connect(passInput, &QLineEdit::textChanged, this, &ProxySettingWidget::passChanged);
}

// The first entry added to an empty combo box becomes the current one and triggers sendProtocolId.
// The name is not in the map at that moment, so no id is sent; showEvent sends it later.
void ProxySettingWidget::addProtocol(int id, const QString& name) {
  protocolCombo->addItem(name);
  protocols.insert(id, name);
}

void ProxySettingWidget::enableValidation(bool enabled) { validateBtn->setEnabled(enabled); }
// Checking a button that was off raises toggled, which brings the mode back to the controller
// through onProxyTypeChanged. A button that is already checked raises nothing.
void ProxySettingWidget::disableProxy() { noProxyRadio->setChecked(true); }
void ProxySettingWidget::enableAutoProxy() { autoRadio->setChecked(true); }

// Fills the manual fields from a stored proxy. Every field that changes reports its new value, and
// this is how the controller's own members get filled.
void ProxySettingWidget::enableManualProxy(int protocol, const QString& host, uint port, const QString& user,
                                           const QString& password) {
  manualRadio->setChecked(true);
  // An id that was never added gives an empty name; it matches no entry, and the selection stays
  // as it is.
  protocolCombo->setCurrentText(protocols.value(protocol));
  // Host and port are joined in the form that splitServer takes apart again: "proxy.local" and
  // 3128 become "proxy.local:3128". For PAC the host field holds the whole text and the port is
  // left out.
  serverInput->setText(protocol == ProxySettingController::Pac ? host : QStringLiteral("%1:%2").arg(host).arg(port));
  // Without a user name the credentials count as absent: the box stays as it was and a stored
  // password is not shown.
  if (user.isEmpty()) return;
  authCheck->setChecked(true);
  userInput->setText(user);
  passInput->setText(password);
}

// Reports the checked mode, then enables the manual fields for the manual mode only. They keep
// their text while disabled, so switching back brings the entries back.
void ProxySettingWidget::onProxyTypeChanged() {
  if (noProxyRadio->isChecked())
    emit proxyDisabled();
  else if (autoRadio->isChecked())
    emit autoProxyEnabled();
  else if (manualRadio->isChecked())
    emit manualProxyEnabled();
  manualFrame->setEnabled(manualRadio->isChecked());
}

// Turns the shown name back into its id. The fallback -1 marks a name that is not in the map, and
// then nothing is sent.
void ProxySettingWidget::sendProtocolId() {
  const int id = protocols.key(protocolCombo->currentText(), -1);
  if (id != -1) emit protocolChanged(id);
}

// Qt's unchecked state is 0, so any other value counts as on.
void ProxySettingWidget::onAuthentificationChanged(int state) {
  emit authentificationEnabled(state != 0);
  authFrame->setEnabled(state != 0);
}

// Sends the state of every field before displayed, because a field emits only when its value
// changes. If the stored protocol is the entry already selected, filling the page raises no signal
// for it, and the controller knows the id only from this round. It also sets which of the two
// frames are enabled.
void ProxySettingWidget::showEvent(QShowEvent* event) {
  onProxyTypeChanged();
  onAuthentificationChanged(authCheck->checkState());
  sendProtocolId();
  emit serverAddressChanged(serverInput->text());
  emit userChanged(userInput->text());
  emit passChanged(passInput->text());
  emit displayed();
  QWidget::showEvent(event);
}

ProxySettingController::ProxySettingController(configuration* working, QWidget* parent)
    : WidgetController(new ProxySettingWidget(parent)), dialogConfig(working) {
  auto* page = static_cast<ProxySettingWidget*>(widget());
  // The names must stay in the order of the ids from Http to Pac, since the loop takes the name at
  // id - 1.
  const char* const names[] = {"HTTP", "SOCKS4", "SOCKS4a", "SOCKS5", "SOCKS5h", "PAC"};
  for (int id = Http; id <= Pac; ++id) page->addProtocol(id, QLatin1String(names[id - 1]));

  // The stored proxy is loaded when the page is shown, not here, so that it comes after the page
  // has sent its own state.
  connect(page, &CustomWidget::displayed, this, &ProxySettingController::initConfig);
  connect(this, &ProxySettingController::validationEnabled, page, &ProxySettingWidget::enableValidation);
  connect(this, &ProxySettingController::proxyDisabled, page, &ProxySettingWidget::disableProxy);
  connect(this, &ProxySettingController::autoProxyEnabled, page, &ProxySettingWidget::enableAutoProxy);
  connect(this, &ProxySettingController::manualProxyEnabled, page, &ProxySettingWidget::enableManualProxy);
  connect(page, &ProxySettingWidget::proxyDisabled, this, &ProxySettingController::disableProxy);
  connect(page, &ProxySettingWidget::autoProxyEnabled, this, &ProxySettingController::enableAutoProxy);
  connect(page, &ProxySettingWidget::manualProxyEnabled, this, &ProxySettingController::enableManualProxy);
  connect(page, &ProxySettingWidget::protocolChanged, this, &ProxySettingController::setProtocol);
  connect(page, &ProxySettingWidget::serverAddressChanged, this, &ProxySettingController::setServerAddress);
  connect(page, &ProxySettingWidget::authentificationEnabled, this, &ProxySettingController::enableAuthentification);
  connect(page, &ProxySettingWidget::userChanged, this, &ProxySettingController::setUsername);
  connect(page, &ProxySettingWidget::passChanged, this, &ProxySettingController::setPassword);
  connect(page, &ProxySettingWidget::cancelButtonClicked, this, &ProxySettingController::cancel);
  connect(page, &ProxySettingWidget::validationButtonClicked, this, &ProxySettingController::saveChanges);
}

// Splits the typed text into host and port, where port 0 means that no usable one was given.
// "proxy.local:3128" gives "proxy.local" and 3128, "proxy.local" gives port 0, and "[::1]:8080"
// gives "[::1]" and 8080, brackets included. For PAC the text is kept whole, so the colons of an
// address in it do no harm.
void ProxySettingController::splitServer(const QString& text, int protocol, QString& host, uint& port) {
  port = 0;
  if (protocol == Pac) {
    host = text;
    return;
  }
  QString portText;
  // Only a text that begins with a bracket is searched for the closing one. If that is absent the
  // result is -1, and the text is split at its colons like any other.
  const int closing = text.startsWith(QLatin1Char('[')) ? text.indexOf(QLatin1Char(']')) : -1;
  if (closing > 0) {
    // An IPv6 address: its colons belong to the host.
    host = text.left(closing + 1);
    const QString rest = text.mid(closing + 1);
    if (rest.startsWith(QLatin1Char(':'))) portText = rest.mid(1);
  } else {
    const QStringList parts = text.split(QLatin1Char(':'));
    host = parts.first();
    if (parts.size() >= 2) portText = parts.last();
  }
  // An empty port text or one with other characters fails to convert and leaves ok false, so it
  // ends as 0 just as 70000 does; 65535 is still accepted.
  bool ok = false;
  const uint value = portText.toUInt(&ok, 10);
  // A number no port can have is no port.
  port = ok && value <= 65535 ? value : 0;
}

// The modes without fields can be saved at any time. The manual mode needs a host and, with
// authentication on, both a user name and a password: host "proxy.local" with a user but an empty
// password keeps the button disabled.
void ProxySettingController::updateValidation() {
  if (mode != 2) {
    emit validationEnabled(true);
    return;
  }
  emit validationEnabled(!host.isEmpty() && (!authentication || (!username.isEmpty() && !password.isEmpty())));
}

// The mode is 0 for no proxy, 1 for automatic and 2 for manual. Changing it leaves the other
// members alone; saveChanges picks those that the mode uses.
void ProxySettingController::disableProxy() {
  mode = 0;
  updateValidation();
}

void ProxySettingController::enableAutoProxy() {
  mode = 1;
  updateValidation();
}

void ProxySettingController::enableManualProxy() {
  mode = 2;
  updateValidation();
}

// The same text reads differently for each kind, so it is split again: "pac.local:80" is one host
// text for PAC, but host "pac.local" and port 80 for HTTP.
void ProxySettingController::setProtocol(int id) {
  protocol = id;
  splitServer(serverText, protocol, host, port);
}

void ProxySettingController::setServerAddress(const QString& text) {
  // The text is kept as typed, because setProtocol needs it to split again after a change of type.
  serverText = text;
  splitServer(serverText, protocol, host, port);
  updateValidation();
}

void ProxySettingController::setUsername(const QString& text) {
  username = text;
  updateValidation();
}

void ProxySettingController::setPassword(const QString& text) {
  password = text;
  updateValidation();
}

void ProxySettingController::enableAuthentification(bool enabled) {
  authentication = enabled;
  updateValidation();
}

// Runs at every display but fills the page only once; a second filling would overwrite what the
// user has entered since.
void ProxySettingController::initConfig() {
  if (filled) return;
  filled = true;
  const proxysettings& stored = dialogConfig->proxy;
  // The automatic flag counts only when a proxy is in use at all, so useproxy is tested first.
  if (!stored.useproxy)
    emit proxyDisabled();
  else if (stored.proxyauto)
    emit autoProxyEnabled();
  else
    emit manualProxyEnabled(stored.type, QString::fromStdString(stored.host), static_cast<uint>(stored.port),
                            QString::fromStdString(stored.user), QString::fromStdString(stored.password));
}

// Starts from a new record instead of changing the stored one, so nothing of an earlier manual
// proxy remains. After a switch from manual to automatic, the record holds no host, no user and no
// password.
void ProxySettingController::saveChanges() {
  proxysettings record;
  record.useproxy = false;
  record.proxyauto = false;
  record.port = 0;
  record.type = Http;
  if (mode == 1) {
    record.useproxy = true;
    record.proxyauto = true;
  } else if (mode == 2) {
    record.useproxy = true;
    record.host = host.toStdString();
    record.port = static_cast<int>(port);
    record.type = protocol;
    // With the box off the credentials are left out, even if their fields still contain text.
    if (authentication) {
      record.user = username.toStdString();
      record.password = password.toStdString();
    }
  }
  dialogConfig->proxy = record;
  // Sent after the record is in the working configuration, so whoever reacts to the closing finds
  // the new proxy there.
  emit closed();
}

// The working configuration is not touched. The cancellation is announced before the closing, so a
// listener can tell this closing from one after a save.
void ProxySettingController::cancel() {
  emit cancelled();
  emit closed();
}
